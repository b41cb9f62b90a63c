/*
 * Builds a label caption from one version-block value or one file fact of a file, which is the
 * running program when no file name is set. Each setter stores its value and calls RefreshCaption,
 * which calls BuildInfoText. For date/time and size, BuildInfoText asks the current VersionSource
 * for file facts. Otherwise it reads the version data and turns its status, flags or a string
 * value into text, with the prefix put in front. A VersionSource can be swapped in; the default
 * FileSource reads the file from disk through the free functions here.
 */
#include "common/controls/VersionLabel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <fstream>

#include "platform/base/FormatSettings.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/base/VersionBlock.h"

namespace tolva::controls {
namespace {

// Indexed by the TVersionResources value cast to an index, so the order must follow that
// enumeration; at() throws std::out_of_range past the 13th entry. The DateTime and Filesize keys
// are not looked up in a version block, because BuildInfoText handles those two resources on their
// own.
constexpr std::array<VersionResourceEntry, 13> kEntries = {{
    {"CompanyName", "Company Name:"},
    {"FileDescription", "File Description:"},
    {"FileVersion", "File Version:"},
    {"InternalName", "Internal Name:"},
    {"LegalCopyright", "Legal Copyright:"},
    {"OriginalFilename", "Original Filename:"},
    {"ProductName", "Product Name:"},
    {"ProductVersion", "Product Version:"},
    {"Comments", "Comments:"},
    {"Flags", "Flags:"},
    {"FileVersion", "v"},
    {"DateTime", "File Date/Time:"},
    {"Filesize", "File Size:"},
}};

// True when the file holds a version block marker: a block is there, even if it cannot be read.
bool hasVersionMarker(const std::filesystem::path& file) {
    namespace vb = base::versionblock;
    // The marker is stored masked and is unmasked byte by byte before the search.
    std::string marker;
    for (unsigned char c : vb::kMaskedMarker) marker += static_cast<char>(c ^ vb::kMarkerMask);
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string window;
    // The file is read in 64 KiB chunks. After each chunk only the last marker-length-minus-one
    // bytes are kept; for an 8-byte marker that is 7 bytes.
    std::array<char, 1 << 16> buf;
    while (in) {
        in.read(buf.data(), buf.size());
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        window.append(buf.data(), n);
        if (window.find(marker) != std::string::npos) return true;
        // Keep the tail so that a marker split between two reads is still found.
        window.erase(0, window.size() - std::min(window.size(), marker.size() - 1));
    }
    return false;
}

// The default source, returned by fileVersionSource(); it adds nothing to the free functions it
// calls.
class FileSource : public VersionSource {
public:
    FileVersionData readVersion(const std::filesystem::path& file) override { return readFileVersionData(file); }
    std::optional<FileFacts> fileFacts(const std::filesystem::path& file, TFileTime which) override {
        return readFileFacts(file, which);
    }
};

base::DateTime toLocalDosTime(std::time_t t) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets below.
    localtime_r(&t, &local);
    return dosTruncatedDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec);
}

}  // namespace

const VersionResourceEntry& versionResourceEntry(TVersionResources resource) {
    return kEntries.at(static_cast<std::size_t>(resource));
}

FileVersionData readFileVersionData(const std::filesystem::path& file) {
    FileVersionData data;
    std::error_code ec;
    // The checks run in a fixed order: not a regular file, then the running program's own version
    // info, then an unreadable file, then parsing.
    if (!std::filesystem::is_regular_file(file, ec)) return data;  // missing file: no data
    // For the running program the version info already held in memory is used and the file is not
    // parsed.
    if (file == base::programPath() && base::runningProgramVersionInfo()) {
        data.status = FileVersionData::Status::Ok;
        data.info = *base::runningProgramVersionInfo();
        return data;
    }
    {
        std::ifstream probe(file, std::ios::binary);
        if (!probe) {
            data.status = FileVersionData::Status::ReadError;
            return data;
        }
    }
    if (auto info = base::readVersionInfo(file)) {
        data.status = FileVersionData::Status::Ok;
        data.info = std::move(*info);
    } else if (hasVersionMarker(file)) {
        data.status = FileVersionData::Status::ReadError;
    }
    return data;
}

std::optional<FileFacts> readFileFacts(const std::filesystem::path& file, TFileTime which) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct statx stx {};
    // With AT_EMPTY_PATH and an empty path, statx reports on the opened descriptor. The descriptor
    // is closed before rc is checked, so it is closed on both outcomes.
    const int rc = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    FileFacts facts;
    facts.size = stx.stx_size;
    // The last write time is used by default; the last access time and the birth time replace it
    // only for the matching TFileTime.
    std::time_t t = stx.stx_mtime.tv_sec;
    if (which == ft_LastAccessTime) t = stx.stx_atime.tv_sec;
    // Not every file system keeps a birth time; the last write is the nearest stand-in.
    if (which == ft_CreationTime && (stx.stx_mask & STATX_BTIME)) t = stx.stx_btime.tv_sec;
    facts.time = toLocalDosTime(t);
    return facts;
}

VersionSource& fileVersionSource() {
    static FileSource source;
    return source;
}

base::DateTime dosTruncatedDateTime(int year, int month, int day, int hour, int minute, int second) {
    base::DateTime date, time;
    // An invalid date gives a default-constructed DateTime.
    if (!base::TryEncodeDate(year, month, day, date)) return {};
    // Seconds are rounded down to an even number, as DOS times store them: 37 becomes 36.
    base::TryEncodeTime(hour, minute, second - second % 2, 0, time);
    return base::DateTime(date.Value + time.Value);
}

TqmwVersionLabel::TqmwVersionLabel(vcl::Component* owner, QWidget* parent)
    : vcl::Label(owner, parent), source_(&fileVersionSource()) {
    dateTimeFormat_ = base::formatSettings().ShortDateFormat;
    SetWordWrap(false);
    SetAutoSize(true);
    SetShowInfoPrefix(true);
    // "-1" makes stringValueText adopt the file's own translation block on first use.
    SetLangCharset("-1");
    // The key and prefix are still empty, so this fills both and builds the first text.
    SetVersionResource(vrFileVersion);
}

void TqmwVersionLabel::SetVersionResource(TVersionResources resource) {
    resource_ = resource;
    // The key is set first and then the entry's prefix, because SetVersionResourceKey also
    // replaces the prefix with the key. The caption is rebuilt only when the key or the prefix
    // actually changes.
    const auto& entry = versionResourceEntry(resource);
    SetVersionResourceKey(entry.Key);
    SetInfoPrefix(entry.Prefix);
}

void TqmwVersionLabel::SetFileTimeType(TFileTime which) {
    fileTime_ = which;
    RefreshCaption();
}

void TqmwVersionLabel::SetVersionResourceKey(const std::string& key) {
    if (key == key_) return;
    key_ = key;
    // A key set directly shows itself as the prefix until SetInfoPrefix changes it.
    SetInfoPrefix(key);
}

void TqmwVersionLabel::SetInfoPrefix(const std::string& prefix) {
    if (prefix == prefix_) return;
    prefix_ = prefix;
    RefreshCaption();
}

void TqmwVersionLabel::SetShowInfoPrefix(bool show) {
    if (show == showPrefix_) return;
    showPrefix_ = show;
    RefreshCaption();
}

void TqmwVersionLabel::SetLangCharset(const std::string& block) {
    if (block == langCharset_) return;
    langCharset_ = block;
    RefreshCaption();
}

void TqmwVersionLabel::SetFilename(const std::string& file) {
    // Unlike most setters, this one and SetFileTimeType rebuild the caption even when the value is
    // unchanged.
    filename_ = file;
    RefreshCaption();
}

void TqmwVersionLabel::SetDateTimeFormat(const std::string& format) {
    // An empty format is ignored, and the previous format stays in use.
    if (format.empty()) return;
    dateTimeFormat_ = format;
    RefreshCaption();
}

void TqmwVersionLabel::SetFileSizeFormat(const std::string& format) {
    if (format.empty()) return;
    fileSizeFormat_ = format;
    RefreshCaption();
}

void TqmwVersionLabel::SetVersionSource(VersionSource* source) {
    // Passing nullptr switches back to the default file source.
    source_ = source ? source : &fileVersionSource();
    RefreshCaption();
}

void TqmwVersionLabel::RefreshCaption() {
    SetCaption(BuildInfoText());
    infoString_ = Caption();
}

std::string TqmwVersionLabel::BuildInfoText() {
    const std::filesystem::path file = filename_.empty() ? base::programPath() : std::filesystem::path(filename_);
    // The date/time and size resources never read the version block.
    if (resource_ == vrDateTime || resource_ == vrFileSize) return addInfoPrefix(fileInfoText(file));
    const FileVersionData data = source_->readVersion(file);
    std::string text;
    switch (data.status) {
    case FileVersionData::Status::NoData: text = kNoDataAvailable; break;
    case FileVersionData::Status::ReadError: text = kErrorVersionInfo; break;
    case FileVersionData::Status::Ok:
        text = resource_ == vrFlags ? flagsText(data) : stringValueText(data);
        break;
    }
    return addInfoPrefix(text);
}

std::string TqmwVersionLabel::fileInfoText(const std::filesystem::path& file) {
    const auto facts = source_->fileFacts(file, fileTime_);
    if (!facts) return kErrorFileHandle;
    if (resource_ == vrDateTime) return base::FormatDateTime(dateTimeFormat_, facts->time);
    // The whole 64-bit size: a file of 4 GiB or more shows its real size.
    return base::FormatFloat(fileSizeFormat_, static_cast<double>(facts->size));
}

std::string TqmwVersionLabel::stringValueText(const FileVersionData& data) {
    // The adopted block is stored, so later reads, of this or any other file, must carry the same
    // block.
    if (langCharset_ == "-1") {
        if (!data.hasTranslation) return kErrorTranslationInfo;
        langCharset_ = data.info.translationBlock();
    }
    // The comparison ignores case.
    if (!base::SameText(langCharset_, data.info.translationBlock())) return kErrorStringVersionInfo;
    const auto value = data.info.value(key_);
    if (!value) return kErrorStringVersionInfo;
    // Stored values carry no terminating zero, so "no text" is an empty value.
    if (value->empty()) return kNoVersionInfo;
    if (resource_ != vrShortFileVersion) return *value;
    const auto dot = value->find('.');
    const std::string major = value->substr(0, dot);
    std::string rest = dot == std::string::npos ? std::string() : value->substr(dot + 1);
    const std::string minor = rest.substr(0, rest.find('.'));
    const int ma = base::StrToInt(major);
    const int mi = base::StrToInt(minor);
    char buf[32];
    // The minor part is padded to two digits, so 5 and 3 give "5.03" and 12 stays "12".
    std::snprintf(buf, sizeof buf, "%d.%.2d", ma, mi);
    return buf;
}

std::string TqmwVersionLabel::flagsText(const FileVersionData& data) const {
    static constexpr std::pair<std::uint32_t, const char*> kFlags[] = {
        {base::vffDebug, ", Debug Build"},       {base::vffPreRelease, ", Pre-Release Build"},
        {base::vffPatched, ", Patched Build"},   {base::vffPrivateBuild, ", Private Build"},
        {base::vffInfoInferred, ", InfoInferred"}, {base::vffSpecialBuild, ", Special Build"},
    };
    std::string text;
    // Each set bit adds ", " and its name in table order; Debug plus Patched gives "Debug Build,
    // Patched Build", and no flags give an empty text.
    for (const auto& [bit, name] : kFlags)
        if (data.info.FileFlags & bit) text += name;
    // Only the leading separator is removed.
    if (text.starts_with(", ")) text.erase(0, 2);
    return text;
}

std::string TqmwVersionLabel::addInfoPrefix(const std::string& text) const {
    return showPrefix_ ? prefix_ + " " + text : text;
}

}  // namespace tolva::controls
