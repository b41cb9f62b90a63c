#pragma once
// A label that shows one item of a file's version information (or the file's date or size), behind
// an optional prefix. It reads the file again whenever one of its settings changes and keeps the
// text in InfoString. The file is read through a VersionSource, so the text rules are testable
// without real binaries. Thread affinity: GUI thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/DateTime.h"
#include "platform/base/VersionInfo.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::controls {

enum TVersionResources {
    vrCompanyName, vrFileDescription, vrFileVersion, vrInternalName, vrLegalCopyright,
    vrOriginalFilename, vrProductName, vrProductVersion, vrComments, vrFlags, vrShortFileVersion,
    vrDateTime, vrFileSize
};

enum TFileTime { ft_CreationTime, ft_LastAccessTime, ft_LastWriteTime };

struct VersionResourceEntry {
    const char* Key;
    const char* Prefix;
};
// The string-table key and the prefix of an item.
const VersionResourceEntry& versionResourceEntry(TVersionResources resource);

// The version information of one file as the label sees it.
struct FileVersionData {
    enum class Status {
        Ok,         // info holds the file's block
        NoData,     // no file, or a file without version information
        ReadError,  // the file cannot be read, or its block is damaged or cut off
    };
    Status status = Status::NoData;
    base::VersionInfo info;
    bool hasTranslation = true;  // our blocks always carry one; a source may lack it
};

struct FileFacts {
    base::DateTime time;  // local time, seconds truncated to even as a DOS time keeps them
    std::uint64_t size = 0;
};

class VersionSource {
public:
    virtual ~VersionSource() = default;
    virtual FileVersionData readVersion(const std::filesystem::path& file) = 0;
    // nullopt when the file cannot be opened for reading.
    virtual std::optional<FileFacts> fileFacts(const std::filesystem::path& file, TFileTime which) = 0;
};

// The files themselves.
FileVersionData readFileVersionData(const std::filesystem::path& file);
std::optional<FileFacts> readFileFacts(const std::filesystem::path& file, TFileTime which);
VersionSource& fileVersionSource();

// A local time as a DOS time stamp keeps it: seconds truncated to an even number.
base::DateTime dosTruncatedDateTime(int year, int month, int day, int hour, int minute, int second);

// The error texts the label shows.
inline constexpr const char* kNoDataAvailable = "< No Data Available >";
inline constexpr const char* kErrorVersionInfo = "< Error retrieving version info >";
inline constexpr const char* kErrorTranslationInfo = "< Error retrieving translation info >";
inline constexpr const char* kErrorStringVersionInfo = "< Error retrieving string version info >";
inline constexpr const char* kNoVersionInfo = "< No Version Info >";
inline constexpr const char* kErrorFixedVersionInfo = "< Error retrieving fixed version info >";
inline constexpr const char* kErrorFileHandle = "<Error getting file handle>";

class TqmwVersionLabel : public vcl::Label {
public:
    explicit TqmwVersionLabel(vcl::Component* owner, QWidget* parent = nullptr);

    TVersionResources VersionResource() const { return resource_; }
    // Also sets VersionResourceKey and InfoPrefix from the item's table entry.
    void SetVersionResource(TVersionResources resource);
    TFileTime FileTimeType() const { return fileTime_; }
    void SetFileTimeType(TFileTime which);
    const std::string& VersionResourceKey() const { return key_; }
    // A new key also becomes the prefix.
    void SetVersionResourceKey(const std::string& key);
    const std::string& InfoPrefix() const { return prefix_; }
    void SetInfoPrefix(const std::string& prefix);
    bool ShowInfoPrefix() const { return showPrefix_; }
    void SetShowInfoPrefix(bool show);
    // Eight hexadecimal digits (language, code page), or "-1": the file's first translation, which
    // the next read stores here.
    const std::string& LangCharset() const { return langCharset_; }
    void SetLangCharset(const std::string& block);
    // Empty: the running program's file.
    const std::string& Filename() const { return filename_; }
    void SetFilename(const std::string& file);
    // Empty values are refused.
    const std::string& DateTimeFormat() const { return dateTimeFormat_; }
    void SetDateTimeFormat(const std::string& format);
    const std::string& FileSizeFormat() const { return fileSizeFormat_; }
    void SetFileSizeFormat(const std::string& format);

    // The text last built (the caption).
    const std::string& InfoString() const { return infoString_; }
    void RefreshCaption();
    // The text for the current settings. vrShortFileVersion of a version whose first two parts are
    // not numbers throws base::ConvertError.
    std::string BuildInfoText();

    // Where the label reads files; nullptr restores the files themselves. Refreshes.
    void SetVersionSource(VersionSource* source);

private:
    std::string fileInfoText(const std::filesystem::path& file);
    std::string stringValueText(const FileVersionData& data);
    std::string flagsText(const FileVersionData& data) const;
    std::string addInfoPrefix(const std::string& text) const;

    VersionSource* source_;
    TVersionResources resource_ = vrFileVersion;
    TFileTime fileTime_ = ft_CreationTime;
    std::string key_;
    std::string prefix_;
    bool showPrefix_ = false;
    std::string langCharset_;
    std::string filename_;
    std::string dateTimeFormat_;
    std::string fileSizeFormat_ = "#,#0\" Bytes\"";
    std::string infoString_;
};

}  // namespace tolva::controls
