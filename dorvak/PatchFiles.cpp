#include "dorvak/PatchFiles.h"

#include "common/config/Encryption.h"
#include "dorvak/PatchScript.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tolva::dorvak {

namespace {

std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read the file " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("Cannot read the file " + file.string());
    return bytes.str();
}

bool isBase64Text(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=' || u <= 0x20;
    });
}

}  // namespace

fs::path patchFolder()
{
    if (const char* dir = std::getenv("TOLVA_PATCH_DIR"); dir && *dir)
        return fs::path(dir);
    return base::programDir();
}

std::vector<fs::path> ListPatchFiles(const fs::path& folder, std::string_view namePrefix)
{
    const std::string prefix = base::UpperCase(namePrefix);
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (base::UpperCase(name).compare(0, prefix.size(), prefix) == 0)
            found.emplace_back(name, it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const std::string nameA = a.second.filename().string(), nameB = b.second.filename().string();
        if (const int order = base::AnsiCompareText(nameA, nameB); order != 0)
            return order < 0;
        return nameA < nameB;
    });
    std::vector<fs::path> files;
    files.reserve(found.size());
    for (auto& entry : found)
        files.push_back(std::move(entry.second));
    return files;
}

std::string patchFileName(std::size_t n)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06zu", n);
    return std::string(kPatchFilePrefix) + digits;
}

std::string loadTextFile(const fs::path& file)
{
    std::string text;
    for (const std::string& line : splitLines(base::win1252ToUtf8(readBytes(file))))
        text += line + "\r\n";
    return text;
}

std::string readPatchScript(const fs::path& file)
{
    const std::string content = readBytes(file);
    if (!isBase64Text(content))
        throw EPatchScriptError("The file " + file.string() + " is not an enciphered patch script");
    return config::DecryptText(content);
}

void writePatchFile(const fs::path& file, std::string_view script)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << config::EncryptText(script) << "\r\n";
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write the file " + file.string());
}

std::vector<fs::path> CreatePatchFiles(const fs::path& source, const fs::path& target,
                                       const std::function<void(std::size_t, std::size_t)>& progress)
{
    const fs::path folder = target / kPatchFolderName;
    fs::create_directories(folder);
    for (const fs::path& old : ListPatchFiles(folder, "UPD.CEP"))
        fs::remove(old);

    const std::vector<fs::path> sources = ListPatchFiles(source, "");
    if (progress)
        progress(0, sources.size());
    std::vector<fs::path> written;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const fs::path file = folder / patchFileName(n);
        writePatchFile(file, loadTextFile(sources[n]));
        written.push_back(file);
        if (progress)
            progress(n + 1, sources.size());
    }
    return written;
}

}  // namespace tolva::dorvak
