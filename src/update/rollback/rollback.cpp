/*
 * Writes the PowerShell script that replaces the installed program with an earlier setup, and
 * makes the checks that come before such a return. Paths pass through format_text into
 * script_text, whose result script_file turns into the bytes of a script file. start is separate
 * from that chain: it tests its conditions in a fixed order and ends in an error text on every
 * path, the last one saying that the return exists only under Windows.
 */
#include "update/rollback/rollback.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace tolvix::rollback {

namespace fs = std::filesystem;

namespace {

// PowerShell takes these typographic quotes for a plain single quote, so each of them could end a
// quoted string.
bool powershell_quote(char32_t c) { return c == U'\'' || c == U'\u2018' || c == U'\u2019' || c == U'\u201A' || c == U'\u201B'; }

// The path as text: every byte that is not UTF-8 becomes U+FFFD.
std::string shown(const fs::path& path) { return base::utf8_lossy(path.native(), base::Cut::Byte); }

}  // namespace

// Gives the path as a single-quoted PowerShell literal, in which `$` and backticks have no
// meaning. A quote is doubled as the very character it is: it's becomes 'it''s'.
std::string format_text(const fs::path& path) {
    const std::string& s = path.native();
    std::string out = "'";
    // next_code_point moves `i` forward, which is why the loop has no step of its own.
    for (size_t i = 0; i < s.size();) {
        char32_t c = base::next_code_point(s, i);
        base::append_utf8(out, c);
        if (powershell_quote(c)) base::append_utf8(out, c);
    }
    out += '\'';
    return out;
}

std::string script_text(const fs::path& log, std::uint32_t pid, const fs::path& uninstaller, const fs::path& folder,
                        const fs::path& setup) {
    const std::string LOG = format_text(log), PID = std::to_string(pid), UNINST = format_text(uninstaller),
                      DIR = format_text(folder), SETUP = format_text(setup);
    // The order matters: the program must have ended before its files are removed, and the setup
    // starts after the uninstaller is done. `_?=` makes an NSIS uninstaller run in place instead
    // of from a temporary copy, so -Wait covers the real work; it then cannot delete itself, hence
    // the Remove-Item. The folder goes only when empty, and a failed uninstall is logged without
    // stopping the setup.
    const std::string lines[] = {
        "$ErrorActionPreference = 'Continue'",
        "Start-Transcript -LiteralPath " + LOG + " -Force | Out-Null",
        "Write-Output ('wait pid " + PID + "')",
        "Wait-Process -Id " + PID + " -Timeout 120 -ErrorAction SilentlyContinue",
        "Write-Output ('uninstall ' + " + UNINST + ")",
        "try { $p = Start-Process -FilePath " + UNINST + " -ArgumentList '/S', ('_?=' + " + DIR +
            ") -Wait -PassThru; Write-Output ('uninstall exit ' + $p.ExitCode) } catch { Write-Output ('uninstall failed: ' + $_) }",
        "Remove-Item -LiteralPath " + UNINST + " -Force -ErrorAction SilentlyContinue",
        "if ((Test-Path -LiteralPath " + DIR + ") -and -not (Get-ChildItem -LiteralPath " + DIR +
            " -Force)) { Remove-Item -LiteralPath " + DIR + " -Force -ErrorAction SilentlyContinue }",
        "Write-Output ('setup ' + " + SETUP + ")",
        "try { Start-Process -FilePath " + SETUP + "; Write-Output 'setup started' } catch { Write-Output ('setup failed: ' + $_) }",
        "Stop-Transcript | Out-Null",
    };
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

// Without the byte order mark Windows PowerShell reads a script in the system's code page and
// garbles non-ASCII paths.
std::string script_file(const std::string& text) { return "\xEF\xBB\xBF" + text; }

Result<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return exe;
}

// The executable's error is looked at only after the marker, so a machine without the earlier
// version gets that answer first.
Result<void> start(const Result<fs::path>& appFolder, const Result<fs::path>& executable) {
    auto folder_missing = [](std::string_view e) { return fail(i18n::say("Dossier de l'application introuvable : {e}", {{"e", e}})); };
    if (!appFolder) return folder_missing(appFolder.error());
    std::error_code ec;
    const fs::path marker = *appFolder / "legacy-replaced.txt";
    // With `ec` given, a marker that cannot be examined counts as absent instead of throwing.
    if (!fs::is_regular_file(marker, ec)) return fail(i18n::say("L'ancienne version n'était pas installée sur ce poste."));
    if (!executable) return folder_missing(executable.error());
    const fs::path folder = executable->parent_path();
    if (folder.empty()) return folder_missing(shown(*executable));
    const fs::path uninstaller = folder / "uninstall.exe";
    if (!fs::is_regular_file(uninstaller, ec))
        return fail(i18n::say(
            "Désinstalleur introuvable ({path}) : désinstallez {product} depuis les paramètres de Windows, puis installez l'ancienne version.",
            {{"path", shown(uninstaller)}, {"product", "Tolvix"}}));
    // Nothing past the checks exists here: no signed installer of the previous generation, no PowerShell.
    return fail(i18n::say("Le retour à l'ancienne version n'existe que sous Windows."));
}

}  // namespace tolvix::rollback
