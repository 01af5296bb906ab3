/*
 * CopyEngine keeps the request it is built with. runStatusName gives each CopyOutcome status a
 * lowercase name, and any value outside the four cases gets an empty string.
 */
#include "copy_engine.h"

CopyEngine::CopyEngine(CopyRequest request) : m_request(std::move(request)) {}

CopyEngine::~CopyEngine() = default;

QList<CopyOutcome> CopyEngine::run()
{
    return {};
}

QString runStatusName(CopyOutcome::Status status)
{
    switch (status) {
    case CopyOutcome::Done:
        return QStringLiteral("done");
    case CopyOutcome::Failed:
        return QStringLiteral("failed");
    case CopyOutcome::Refused:
        return QStringLiteral("refused");
    case CopyOutcome::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}
