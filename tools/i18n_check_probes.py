#!/usr/bin/env python3
"""Runs tools/i18n_check.py on small probe trees: each must pass or fail as its row says, with the lines it
names in the report. A translating wrapper must fail whatever its name or form; a plain call must not."""
import json
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().parent / "i18n_check.py"

# The building blocks may translate their parameters: they are what everything else calls.
I18N = """
std::string_view tr(std::string_view text) { return english() ? find(text) : text; }
std::string say(std::string_view french, std::span<const Placeholder> values) {
    Fixed fixed = fix_typography(tr(french));
    return fill_placeholders(fixed.view(), values);
}
"""

TABLE = {"Bonjour": "Hello", "Erreur : {e}": "Error: {e}", "Un fichier": "One file", "Des fichiers": "Files"}

CASES = [
    # name, source of src/probe/probe.cpp, fails, lines the report must hold
    ("plain calls with rows", """
std::string greet() { return i18n::say("Bonjour"); }
std::string failed(std::string_view cause) { return i18n::say("Erreur : {e}", {{"e", cause}}); }
std::string files(std::int64_t n) { return i18n::say(i18n::singular(n) ? "Un fichier" : "Des fichiers"); }
std::string label(std::string_view state) {
    std::string_view text;
    if (state == "one") text = "Un fichier";
    return i18n::tr_string(text);
}
void speak(Log& log, std::string_view text) { log.say(text); log->tr(text); }
""", False, []),
    ("a literal without its row", """
std::string greet() { return i18n::say("Au revoir"); }
""", True, ["src/probe/probe.cpp:2: no English entry for 'Au revoir'"]),
    ("the wrapper msg", """
namespace {
std::string msg(std::string_view french, std::initializer_list<i18n::Placeholder> values = {}) {
    return i18n::fill_placeholders(i18n::fix_typography(i18n::tr(french)), values);
}
}
std::string greet() { return msg("Texte sans ligne anglaise"); }
""", True, ["a translating wrapper outside i18n: msg src/probe/probe.cpp:3 — call i18n::say"]),
    ("a wrapper under another name, on tr_ctx's text", """
std::string column_name(std::string_view name) { return i18n::tr_ctx("colonne", name); }
""", True, ["a translating wrapper outside i18n: column_name src/probe/probe.cpp:2 — call i18n::say"]),
    ("a lambda through a local", """
std::string greet() {
    auto speak = [](const std::string& french) -> std::string {
        std::string_view text = french;
        return i18n::say(text);
    };
    return speak("Texte sans ligne anglaise");
}
""", True, ["a translating wrapper outside i18n: speak src/probe/probe.cpp:3 — call i18n::say"]),
    ("a wrapper of a wrapper defined first, by the argument it passes on", """
std::string msg(std::string_view french);
void page(int fd, std::string_view title) { show(fd, msg(title)); }
void other(int fd) { show(fd, msg("Bonjour")); }
std::string msg(std::string_view french) { return i18n::say(french); }
""", True, ["a translating wrapper outside i18n: page src/probe/probe.cpp:3 — call i18n::say",
            "a translating wrapper outside i18n: msg src/probe/probe.cpp:5 — call i18n::say"]),
]


def run(source):
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        (root / "src" / "i18n").mkdir(parents=True)
        (root / "src" / "probe").mkdir()
        rows = [f"  {json.dumps(k, ensure_ascii=False)}: {json.dumps(v, ensure_ascii=False)}" for k, v in TABLE.items()]
        (root / "src" / "i18n" / "en.json").write_text("{\n" + ",\n".join(rows) + "\n}\n", encoding="utf-8")
        (root / "src" / "i18n" / "i18n.cpp").write_text(I18N, encoding="utf-8")
        (root / "src" / "probe" / "probe.cpp").write_text(source, encoding="utf-8")
        done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = 0
    for name, source, fails, lines in CASES:
        code, report = run(source)
        missing = [line for line in lines if line not in report.splitlines()]
        if (code != 0) != fails or missing:
            failures += 1
            print(f"{name}: expected {'failure' if fails else 'success'}, got exit {code}", file=sys.stderr)
            for line in missing:
                print(f"  missing: {line}", file=sys.stderr)
            print("  " + report.replace("\n", "\n  "), file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
