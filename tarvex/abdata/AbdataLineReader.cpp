#include "tarvex/abdata/AbdataLineReader.h"

#include "platform/base/TextEncoding.h"

namespace tolva::abdata {

FieldLine splitFieldLine(std::string_view rawLine) {
    if (rawLine.empty()) return {std::string(kEmptyLineField), {}};
    // Windows-1252 is single-byte, so splitting the bytes equals splitting the characters.
    const std::size_t fieldLength = rawLine.size() < 2 ? rawLine.size() : 2;
    return {base::win1252ToUtf8(rawLine.substr(0, fieldLength)), base::win1252ToUtf8(rawLine.substr(fieldLength))};
}

AbdataLineReader::AbdataLineReader(const std::filesystem::path& path) : path_(path) {
    file_.open(path, std::ios::in | std::ios::binary);
    if (!file_.is_open()) throw AbdataFileError("Cannot open the data file '" + path.string() + "'");
    in_ = &file_;
}

AbdataLineReader::AbdataLineReader(std::istream& in) : in_(&in) {}

bool AbdataLineReader::readRawLine(std::string& rawLine) {
    if (!std::getline(*in_, rawLine)) {
        if (in_->bad()) throw AbdataFileError("Cannot read the data file '" + path_.string() + "'");
        return false;
    }
    if (!rawLine.empty() && rawLine.back() == '\r') rawLine.pop_back();
    ++lineNumber_;
    return true;
}

bool AbdataLineReader::readFieldLine(FieldLine& line) {
    if (!readRawLine(buffer_)) return false;
    line = splitFieldLine(buffer_);
    return true;
}

}  // namespace tolva::abdata
