#pragma once

#include <QHash>
#include <QStringList>

// The card numbers of each module, written out here on their own so that the catalogue is
// checked against the fixture and not against the code that builds the statement.
inline const QHash<QString, QStringList> &moduleCardNumbers()
{
    static const QHash<QString, QStringList> cards = {
        {"采购模块", {"25", "2501", "2502", "26", "27", "88", "99"}},
        {"库存模块",
         {"24", "0319", "0301", "0302", "0303", "0304", "0307", "0311", "0312", "0313", "0314",
          "0315", "0322", "0411", "0412"}},
        {"销售模块",
         {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "13", "14", "15", "16",
          "17", "28"}},
        {"存货模块", {"0401", "0402"}},
        {"应收模块", {"AR_R", "AR_P", "AR03", "AR04", "BS01", "BS02"}},
        {"应付模块", {"AP_R", "AP_P", "AP03", "AP04", "BP01", "BP02"}},
    };
    return cards;
}
