/*
 * Builds a per-user desktop entry and a shared-mime-info package for the ECG type, and writes each
 * below the user's data folder only when its text differs from what is already there. entryValue
 * and desktopExecCommand escape values by the desktop entry rules, and xmlEscaped escapes the type
 * name for the XML. writeUserDesktopIntegration sends both texts through ensureFileText, then
 * reports whether both files hold them and whether the mime package was rewritten. userDataHome
 * picks the folder from an environment lookup, and runsInstalled looks for an installed entry
 * beside the executable's folder.
 */
#include "app/desktop_integration.h"

#include "record/replace_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace mirvale {

namespace fs = std::filesystem;

namespace {

// Text for a desktop entry value: one line, backslashes written twice.
std::string entryValue(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // A line break would end the key=value line early, so each one becomes a space; "a\b"
        // comes out as "a\\b".
        if (c == '\n' || c == '\r')
            out += ' ';
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened streams nothing, so the result is empty.
    text << in.rdbuf();
    return text.str();
}

// Writes `text` unless the file already holds it; true when the file holds it afterwards.
bool ensureFileText(const fs::path& file, const std::string& text, bool& changed)
{
    std::error_code ec;
    // A missing file, a non-regular file or different text falls through to the write.
    if (fs::is_regular_file(file, ec) && fileText(file) == text)
        return true;
    // The error is ignored: if the folders cannot be made, the write below fails and returns
    // false.
    fs::create_directories(file.parent_path(), ec);
    // `changed` is set only on this path; when the text already matches, it keeps the caller's
    // false.
    changed = replaceFileContents(file, text);
    return changed;
}

}  // namespace

bool runsInstalled(const fs::path& executableDir)
{
    std::error_code ec;
    // For /usr/bin this checks /usr/share/applications/mirvale.desktop.
    return fs::is_regular_file(executableDir / ".." / "share" / "applications" / kDesktopEntryName, ec);
}

fs::path userDataHome(const EnvironmentLookup& environment)
{
    const char* dataHome = environment("XDG_DATA_HOME");
    // The base directory rules take XDG_DATA_HOME only as an absolute path, so a relative or empty
    // value falls back to HOME.
    if (dataHome && *dataHome == '/')
        return dataHome;
    const char* home = environment("HOME");
    if (home && *home)
        return fs::path(home) / ".local" / "share";
    return {};
}

std::string desktopExecCommand(const fs::path& executable)
{
    // Inside double quotes, ", `, $ and \ take a backslash; % is doubled as everywhere in Exec.
    std::string quoted = "\"";
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\" -f %f";
}

std::string desktopEntryText(const DesktopIntegration& integration)
{
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Mirvale\n";
    // An empty type name or icon leaves its key out, rather than writing an empty value.
    if (!integration.typeName.empty())
        text += "GenericName=" + entryValue(integration.typeName) + "\n";
    text += "Exec=" + entryValue(desktopExecCommand(integration.executable)) + "\n";
    if (!integration.icon.empty())
        text += "Icon=" + entryValue(integration.icon) + "\n";
    text += "Terminal=false\n"
            "Categories=Science;MedicalSoftware;Viewer;\n"
            "MimeType=" + std::string(kEcgMimeType) + ";\n";
    return text;
}

std::string mimePackageXml(const std::string& typeName)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                      "  <mime-type type=\"" + std::string(kEcgMimeType) + "\">\n";
    if (!typeName.empty())
        xml += "    <comment>" + xmlEscaped(typeName) + "</comment>\n";
    xml += "    <icon name=\"mirvale\"/>\n"
           "    <glob pattern=\"*.ECG\" case-sensitive=\"false\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
    return xml;
}

DesktopIntegrationResult writeUserDesktopIntegration(const fs::path& dataHome, const DesktopIntegration& integration)
{
    DesktopIntegrationResult result;
    // With no data folder, nothing is touched and both flags stay false.
    if (dataHome.empty())
        return result;
    bool desktopChanged = false;
    const bool desktop =
        ensureFileText(dataHome / "applications" / kDesktopEntryName, desktopEntryText(integration), desktopChanged);
    // This runs even when the desktop entry failed, so the mime package is still written.
    const bool mime = ensureFileText(dataHome / "mime" / "packages" / kMimePackageName,
                                     mimePackageXml(integration.typeName), result.mimeChanged);
    result.written = desktop && mime;
    return result;
}

}  // namespace mirvale
