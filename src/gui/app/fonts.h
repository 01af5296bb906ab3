#pragma once

#include <QFont>

// 宋体, or the Song-style face a machine without it has.
inline QFont songFont(qreal points, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                      QStringLiteral("AR PL UMing HK")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}
