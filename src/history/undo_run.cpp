/*
 * Keeps an undo request; check() and run() give default-constructed results.
 */
#include "undo_run.h"

UndoRun::UndoRun(UndoRequest request) : m_request(std::move(request)) {}

UndoRun::~UndoRun() = default;

UndoCheck UndoRun::check()
{
    return {};
}

CopyOutcome UndoRun::run()
{
    return {};
}
