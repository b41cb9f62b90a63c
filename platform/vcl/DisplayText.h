#pragma once
// Texts of the programs break lines with CR (the platform's habit), LF or CR LF; Qt wants LF.
#include <QString>

#include <string>

namespace tolva::vcl {

inline QString displayText(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}

}  // namespace tolva::vcl
