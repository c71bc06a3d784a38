// The rollback script's bytes and the command's checks on this platform.
#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"
#include "update/rollback/rollback.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

// Splits at CR LF and drops the separators. After the loop, start is just past the last one, so it
// equals the size only if the text ends with CR LF: "a\r\nb\r\n" gives two lines and 6, while
// "a\r\nb" stops at 3 of 4 and fails.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) out.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "the last line ends with CR LF too";
    return out;
}

TEST(RollbackScript, FileBytesForTheSampleValues) {
    std::string file = rollback::script_file(
        rollback::script_text("C:\\T\\rollback.log", 42, "C:\\P\\uninstall.exe", "C:\\P", "C:\\T\\setup_tvx.exe"));
    // The UTF-8 byte order mark. Windows PowerShell reads a script without one in the system's
    // code page and would garble accented paths.
    ASSERT_TRUE(file.starts_with("\xEF\xBB\xBF"));
    auto lines = crlf_lines(file.substr(3));
    ASSERT_EQ(lines.size(), 11u);
    // Checks the first line feed. A bare one further on would stay inside a line and fail the
    // comparison below.
    EXPECT_EQ(file.find('\n'), file.find("\r\n") + 1) << "no bare line feed";
    // '_?=' is the NSIS switch that runs the uninstaller in place instead of from a temporary
    // copy, so -Wait lasts for the whole removal. It cannot delete its own file that way, hence
    // the Remove-Item that follows.
    const std::vector<std::string> expected = {
        "$ErrorActionPreference = 'Continue'",
        "Start-Transcript -LiteralPath 'C:\\T\\rollback.log' -Force | Out-Null",
        "Write-Output ('wait pid 42')",
        "Wait-Process -Id 42 -Timeout 120 -ErrorAction SilentlyContinue",
        "Write-Output ('uninstall ' + 'C:\\P\\uninstall.exe')",
        "try { $p = Start-Process -FilePath 'C:\\P\\uninstall.exe' -ArgumentList '/S', ('_?=' + 'C:\\P') -Wait -PassThru; "
        "Write-Output ('uninstall exit ' + $p.ExitCode) } catch { Write-Output ('uninstall failed: ' + $_) }",
        "Remove-Item -LiteralPath 'C:\\P\\uninstall.exe' -Force -ErrorAction SilentlyContinue",
        "if ((Test-Path -LiteralPath 'C:\\P') -and -not (Get-ChildItem -LiteralPath 'C:\\P' -Force)) { Remove-Item "
        "-LiteralPath 'C:\\P' -Force -ErrorAction SilentlyContinue }",
        "Write-Output ('setup ' + 'C:\\T\\setup_tvx.exe')",
        "try { Start-Process -FilePath 'C:\\T\\setup_tvx.exe'; Write-Output 'setup started' } catch { Write-Output "
        "('setup failed: ' + $_) }",
        "Stop-Transcript | Out-Null",
    };
    EXPECT_EQ(lines, expected);
}

TEST(RollbackScript, EveryQuoteCharacterIsDoubled) {
    // PowerShell takes these four typographic quotes for a single quote as well, so any of them
    // could end the literal. Doubled, they stand for one character of the path.
    for (std::string q : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
        EXPECT_EQ(rollback::format_text("C:\\Program Files\\X" + q + "Y"), "'C:\\Program Files\\X" + q + q + "Y'") << q;
        std::string text = rollback::script_text("C:\\T" + q + "\\rollback.log", 7, "U", "D", "S");
        EXPECT_NE(text.find("-LiteralPath 'C:\\T" + q + q + "\\rollback.log' -Force"), std::string::npos) << q;
    }
    // Every quote is doubled on its own, even next to another: two plain quotes become four.
    EXPECT_EQ(rollback::format_text("a''b\u2019\u2018"), "'a''''b\u2019\u2019\u2018\u2018'");
    // A byte that is not UTF-8 cannot end the literal early.
    EXPECT_EQ(rollback::format_text("a\xE2\x80'b\xFF"), "'a\uFFFD\uFFFD''b\uFFFD'");
}

// Each step supplies just what the previous check missed, so the next message shows both the check
// and its place in the order. The file exe is not created; the checks reached here need only its
// folder.
TEST(RollbackStart, StopsAtTheFirstFailedCheck) {
    test::TempDir dir;
    fs::path app = dir / "app", install = dir / "install";
    fs::create_directories(app);
    fs::create_directories(install);
    fs::path exe = install / "tolvix";

    EXPECT_EQ(rollback::start(fail("aucun dossier"), exe).error(), "Dossier de l'application introuvable : aucun dossier");
    const std::string noMarker = "L'ancienne version n'était pas installée sur ce poste.";
    EXPECT_EQ(rollback::start(app, exe).error(), noMarker);
    fs::create_directories(app / "legacy-replaced.txt");
    EXPECT_EQ(rollback::start(app, exe).error(), noMarker) << "a folder is not the marker";
    // The folder has to go before a file of the same name can be written.
    fs::remove(app / "legacy-replaced.txt");

    std::ofstream(app / "legacy-replaced.txt") << "1";
    // The marker is accepted now, so the failed executable path is reported; before that, the
    // missing marker would have come first.
    EXPECT_EQ(rollback::start(app, fail("pas d'exécutable")).error(), "Dossier de l'application introuvable : pas d'exécutable");
    EXPECT_EQ(rollback::start(app, exe).error(),
              "Désinstalleur introuvable (" + (install / "uninstall.exe").string() +
                  ") : désinstallez Tolvix depuis les paramètres de Windows, puis installez l'ancienne version.");
    std::ofstream(install / "uninstall.exe") << "MZ";
    // With everything in place the platform is the last obstacle, so this test ends without
    // starting an uninstaller.
    EXPECT_EQ(rollback::start(app, exe).error(), "Le retour à l'ancienne version n'existe que sous Windows.");
}

}  // namespace
}  // namespace tolvix
