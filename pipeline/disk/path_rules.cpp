/*
 * Takes paths apart and puts them together as plain text, without asking the disk. split cuts off
 * the root first, through windowsRoot for Windows paths, then collects what lies between
 * separators. joinAll folds such a list back through join, so the choice of when to add a
 * separator is made in one place. The functions that take a Style treat a backslash as an ordinary
 * character under Posix, while lastComponent takes none and cuts at both.
 */
#include "pipeline/disk/path_rules.h"

namespace paths {
namespace {

bool isSeparator(char16_t c, Style style)
{
    return c == u'/' || (style == Style::Windows && c == u'\\');
}

bool isDriveLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Length of the root at the start of a Windows path, and the root as the rules write it.
size_t windowsRoot(std::u16string_view path, std::u16string &root)
{
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':') {
        if (path.size() >= 3 && isSeparator(path[2], Style::Windows)) {
            root = std::u16string(path.substr(0, 2)) + u'\\';
            return 3;
        }
        root = std::u16string(path.substr(0, 2));
        return 2;
    }
    if (path.size() >= 2 && isSeparator(path[0], Style::Windows) && isSeparator(path[1], Style::Windows)) {
        // \\server\share\ is one root
        size_t pos = 2;
        for (int part = 0; part < 2 && pos < path.size(); ++part) {
            while (pos < path.size() && !isSeparator(path[pos], Style::Windows))
                ++pos;
            if (part == 0 && pos < path.size())
                ++pos;
        }
        root = u"\\\\" + std::u16string(path.substr(2, pos - 2));
        for (auto &c : root)
            if (c == u'/')
                c = u'\\';
        if (pos < path.size())
            ++pos;
        root += u'\\';
        return pos;
    }
    if (!path.empty() && isSeparator(path[0], Style::Windows)) {
        root = u"\\";
        return 1;
    }
    return 0;
}

} // namespace

std::u16string installFolder(std::u16string_view baseFolder, Style style)
{
    return join(baseFolder, InstallFolderName, style);
}

char16_t separator(Style style)
{
    return style == Style::Windows ? u'\\' : u'/';
}

std::vector<std::u16string> split(std::u16string_view path, Style style)
{
    std::vector<std::u16string> parts;
    size_t pos = 0;
    if (style == Style::Windows) {
        std::u16string root;
        pos = windowsRoot(path, root);
        if (pos > 0)
            parts.push_back(root);
    } else if (!path.empty() && path[0] == u'/') {
        parts.push_back(u"/");
        pos = 1;
    }
    while (pos < path.size()) {
        size_t end = pos;
        while (end < path.size() && !isSeparator(path[end], style))
            ++end;
        if (end > pos)
            parts.emplace_back(path.substr(pos, end - pos));
        // After the last component this is size + 1, which still ends the loop.
        pos = end + 1;
    }
    return parts;
}

std::u16string join(std::u16string_view first, std::u16string_view second, Style style)
{
    // joinAll starts from an empty text, so its first component, such as a root, comes through
    // without a separator before it.
    if (first.empty())
        return std::u16string(second);
    std::u16string joined(first);
    if (!isSeparator(first.back(), style))
        joined += separator(style);
    joined += second;
    return joined;
}

std::u16string joinAll(const std::vector<std::u16string> &components, Style style)
{
    std::u16string joined;
    for (const auto &component : components)
        joined = join(joined, component, style);
    return joined;
}

std::u16string lastComponent(std::u16string_view path)
{
    const auto sep = [](char16_t c) { return c == u'/' || c == u'\\'; };
    size_t end = path.size();
    while (end > 0 && sep(path[end - 1]))
        --end;
    if (end == 0)
        return std::u16string(path); // "/" or "\" alone
    if (end == 2 && isDriveLetter(path[0]) && path[1] == u':')
        return std::u16string(path); // D:\ alone
    size_t start = end;
    while (start > 0 && !sep(path[start - 1]))
        --start;
    return std::u16string(path.substr(start, end - start));
}

} // namespace paths
