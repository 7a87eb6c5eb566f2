#pragma once
// Path rules of the two families the installer meets: Windows (drive roots, backslash)
// and POSIX. Plain C++ so that the Windows build and its tests share the same code.
#include <string>
#include <string_view>
#include <vector>

namespace paths {

enum class Style { Windows, Posix };

// Root first (C:\ or / or \\server\share\), then the other components; empty ones dropped.
std::vector<std::u16string> split(std::u16string_view path, Style style);

// One separator between the parts, none added when the first already ends with one.
std::u16string join(std::u16string_view first, std::u16string_view second, Style style);

// Components joined with the style's separator, one between two components.
std::u16string joinAll(const std::vector<std::u16string> &components, Style style);

// Text after the last backslash or forward slash, trailing separators ignored;
// a drive root (D:\) or the POSIX root alone yields itself.
std::u16string lastComponent(std::u16string_view path);

char16_t separator(Style style);

// The folders and files of an install, shared by every part that names them.
inline constexpr std::u16string_view InstallFolderName = u"SAMP Zelvar";
inline constexpr std::u16string_view GameExecutable = u"gta_sa.exe";
inline constexpr std::u16string_view ClientExecutable = u"samp.exe";

// The install folder under a base folder: "<base>\SAMP Zelvar" (one separator, none doubled).
std::u16string installFolder(std::u16string_view baseFolder, Style style);

} // namespace paths
