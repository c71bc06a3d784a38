#!/usr/bin/env python3
"""Checks the English table src/i18n/en.json against the sources.

Fails when a French literal passed to a translation call (C++: say, tr, tr_string, tr_ctx; page: tr, trContext,
trCount, trRich, markText) has no entry, when an entry's {placeholders} differ from its key's, when a key
occurs twice, or when the file leaves its form (one object, one member per line, two-space indentation).
Fails too on a C++ function or lambda outside src/i18n/ that translates one of its parameters: the literals its
callers pass would go unchecked, whatever its name.
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
TABLE = ROOT / "src" / "i18n" / "en.json"
problems = []


def problem(text):
    problems.append(text)


# ---- the table --------------------------------------------------------------------------------------

def read_table():
    raw = TABLE.read_bytes()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        problem(f"{TABLE}: not UTF-8 ({e})")
        return {}
    if text.startswith("\ufeff"):
        problem(f"{TABLE}: byte-order mark")
        text = text[1:]
    seen = {}

    def pairs(items):
        obj = {}
        for key, value in items:
            if key in obj:
                problem(f"{TABLE}: duplicate key {key!r}")
            obj[key] = value
        return obj

    try:
        table = json.loads(text, object_pairs_hook=pairs)
    except json.JSONDecodeError as e:
        problem(f"{TABLE}: not JSON ({e})")
        return {}
    if not isinstance(table, dict):
        problem(f"{TABLE}: not one JSON object")
        return {}
    lines = text.replace("\r\n", "\n").rstrip("\n").split("\n")
    if table:
        if lines[0] != "{" or lines[-1] != "}":
            problem(f"{TABLE}: the object must open and close on lines of their own")
        members = lines[1:-1]
        for number, line in enumerate(members, start=2):
            last = number == len(members) + 1
            member = line[2:] if line.startswith("  ") and not line.startswith("   ") else None
            if member is None or (not last and not member.endswith(",")) or (last and member.endswith(",")):
                problem(f"{TABLE}:{number}: one member per line, indented by two spaces, comma-separated")
                continue
            try:
                one = json.loads("{" + member.rstrip(",") + "}")
            except json.JSONDecodeError:
                problem(f"{TABLE}:{number}: not one member")
                continue
            if len(one) != 1:
                problem(f"{TABLE}:{number}: not one member")
        if len(members) != len(table):
            problem(f"{TABLE}: {len(members)} member lines for {len(table)} keys")
    for key, value in table.items():
        if not isinstance(value, str):
            problem(f"{TABLE}: the value of {key!r} is not a text")
            continue
        if "\u00a0" in key or "\u202f" in key:
            problem(f"{TABLE}: key {key!r} holds a no-break space; keys use ordinary spaces")
        if placeholders(key) != placeholders(value):
            problem(f"{TABLE}: placeholders of {key!r} {sorted(placeholders(key))} differ in its English "
                    f"{sorted(placeholders(value))}")
    return table


PLACEHOLDER = re.compile(r"(?<!\{)\{([^{}]*)\}(?!\})")


def placeholders(text):
    # Double-brace groups are merge-field examples, which the English may rename.
    return set(PLACEHOLDER.findall(text))


# ---- C++ sources ------------------------------------------------------------------------------------

CPP_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a",
               "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def cpp_unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif n in "uU":
            width = 4 if n == "u" else 8
            out += chr(int(body[i + 2:i + 2 + width], 16)).encode("utf-8")
            i += 2 + width
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += CPP_ESCAPES.get(n, n).encode("utf-8")
            i += 2
    return out.decode("utf-8", errors="replace")


def cpp_tokens(text):
    """Yields (kind, value, line): identifiers, strings, and single punctuation characters."""
    i, line, n = 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or re.match(r'(u8|u|U|L)R"', text[i:i + 4]) and (i == 0 or not text[i - 1].isalnum()):
            start = text.index('"', i) + 1
            paren = text.index("(", start)
            delim = text[start:paren]
            end = text.index(")" + delim + '"', paren)
            yield ("string", text[paren + 1:end], line)
            line += text.count("\n", i, end)
            i = end + len(delim) + 2
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                yield ("string", cpp_unescape(text[i + 1:j]), line)
            i = j + 1
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if word in ("u8", "u", "U", "L") and j < n and text[j] == '"':
                i = j  # string prefix
                continue
            yield ("ident", word, line)
            i = j
        elif c.isdigit():
            j = i
            while j < n and (text[j].isalnum() or text[j] in "._'"):
                j += 1
            i = j
        else:
            yield ("punct", c, line)
            i += 1


def call_arguments(tokens, start):
    """Arguments of the call whose "(" is tokens[start]: a list of argument token lists."""
    depth, args, current = 0, [], []
    for k in range(start, len(tokens)):
        kind, value, _ = tokens[k]
        if kind == "punct" and value in "([{":
            depth += 1
            if depth == 1:
                continue
        elif kind == "punct" and value in ")]}":
            depth -= 1
            if depth == 0:
                args.append(current)
                return args
        elif kind == "punct" and value == "," and depth == 1:
            args.append(current)
            current = []
            continue
        current.append(tokens[k])
    return args


def literals(arg):
    """The string literals of an argument, adjacent ones joined."""
    found, run = [], None
    for kind, value, _ in arg:
        if kind == "string":
            run = value if run is None else run + value
        else:
            if run is not None:
                found.append(run)
            run = None
    if run is not None:
        found.append(run)
    return found


# The calls that take their text first (tr_ctx: a context, then the text), by the positions of their texts.
TRANSLATING = {"say": {0}, "tr": {0}, "tr_string": {0}, "tr_ctx": {0, 1}}


def translating_call(tokens, k, names=TRANSLATING):
    """Whether tokens[k] names a translation call (not a member function of that name)."""
    kind, value, _ = tokens[k]
    if kind != "ident" or value not in names:
        return False
    if k + 1 >= len(tokens) or tokens[k + 1][1] != "(":
        return False
    before = [value for _, value, _ in tokens[max(0, k - 2):k]]
    return not (before[-1:] == ["."] or before == ["-", ">"])


def scan_cpp(path, uses):
    tokens = list(cpp_tokens(path.read_text(encoding="utf-8", errors="replace")))
    for k, (kind, value, line) in enumerate(tokens):
        if not translating_call(tokens, k):
            continue
        args = call_arguments(tokens, k + 1)
        where = f"{path.relative_to(ROOT)}:{line}"
        if value == "tr_ctx":
            if len(args) >= 2:
                contexts = literals(args[0])
                for text in literals(args[1]):
                    uses.append((where, contexts[0] if len(contexts) == 1 else None, text))
        elif args:
            for text in literals(args[0]):
                uses.append((where, None, text))


# ---- translating wrappers ---------------------------------------------------------------------------
# A function that translates its parameter hides its callers' literals from the check above, whatever its name;
# so does a function of the same file that hands its parameter to such a function.

NOT_A_FUNCTION = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype", "noexcept",
                  "static_assert", "requires", "co_return", "co_await", "co_yield", "throw", "new", "delete"}
AFTER_PARAMETERS = {"const", "noexcept", "override", "final", "mutable", "constexpr", "volatile"}


def matching(tokens, k):
    """The index of the bracket closing the one at tokens[k]."""
    depth = 0
    for j in range(k, len(tokens)):
        if tokens[j][0] == "punct" and tokens[j][1] in "([{":
            depth += 1
        elif tokens[j][0] == "punct" and tokens[j][1] in ")]}":
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def parameter_names(tokens, open_paren, close_paren):
    """The names of the parameters, in order (None for an unnamed one)."""
    names = []
    for param in call_arguments(tokens, open_paren):
        depth, last = 0, None
        for kind, value, _ in param:
            if kind == "punct" and value in "<([{":
                depth += 1
            elif kind == "punct" and value in ">)]}":
                depth -= 1
            elif depth == 0 and kind == "punct" and value == "=":
                break  # the default value
            elif depth == 0 and kind == "ident":
                last = value
        names.append(last)
    return names


def body_start(tokens, close_paren):
    """The "{" opening a function body after the parameter list closing at close_paren, or None."""
    j = close_paren + 1
    while j < len(tokens):
        kind, value, _ = tokens[j]
        if kind == "punct" and value == "{":
            return j
        if kind == "ident" and value in AFTER_PARAMETERS or kind == "punct" and value == "&":
            j += 1
        elif kind == "punct" and value == "-" and j + 1 < len(tokens) and tokens[j + 1][1] == ">":
            # A trailing return type: a type name, possibly qualified and templated.
            j += 2
            while j < len(tokens) and (tokens[j][0] == "ident" or tokens[j][1] in ":<>,*&"):
                j += 1
        else:
            return None
    return None


def text_arguments(tokens, k, positions):
    """The tokens that give the texts of the call at tokens[k]; in "a ? b : c" only the branches are texts."""
    args = call_arguments(tokens, k + 1)
    out = []
    for arg in (args[i] for i in sorted(positions) if i < len(args)):
        depth, question = 0, None
        for i, (kind, value, _) in enumerate(arg):
            if kind == "punct" and value in "([{":
                depth += 1
            elif kind == "punct" and value in ")]}":
                depth -= 1
            elif depth == 0 and kind == "punct" and value == "?":
                question = i
                break
        out.extend(arg[question + 1:] if question is not None else arg)
    return out


def carried(tokens, start, end, name):
    """name, with the locals of tokens[start:end] initialised or assigned from it, or from one of those."""
    names = {name}
    for j in range(start, end):
        kind, value, _ = tokens[j]
        if kind != "ident" or value in NOT_A_FUNCTION or j + 2 >= end:
            continue
        after = tokens[j + 1][1]
        if after == "=" and tokens[j + 2][1] != "=" and tokens[j - 1][1] not in "=!<>":
            stop = j + 2
            while stop < end and tokens[stop][1] not in ";,)":
                stop += 1
        elif after in "({" and tokens[j - 1][0] == "ident" and tokens[j - 1][1] not in NOT_A_FUNCTION:
            stop = matching(tokens, j + 1)  # a declaration "Type local(...)" or "Type local{...}"
        else:
            continue
        if any(t[0] == "ident" and t[1] in names for t in tokens[j + 2:stop]):
            names.add(value)
    return names


def definitions(tokens):
    """(name, line, parameter names, body start, body end) of each function and lambda defined in tokens."""
    for k, (kind, value, line) in enumerate(tokens):
        if kind != "punct" or value != "(" or k == 0:
            continue
        prev_kind, prev, _ = tokens[k - 1]
        if prev_kind == "ident" and prev not in NOT_A_FUNCTION:
            name = prev
        elif prev == "]":
            name = "lambda"
            opening = next((j for j in range(k - 1, -1, -1) if tokens[j][1] == "["), 0)
            if opening >= 2 and tokens[opening - 1][1] == "=" and tokens[opening - 2][0] == "ident":
                name = tokens[opening - 2][1]
        else:
            continue
        close = matching(tokens, k)
        start = body_start(tokens, close)
        if start is not None:
            yield name, line, parameter_names(tokens, k, close), start, matching(tokens, start)


def scan_wrappers(path, wrappers):
    tokens = list(cpp_tokens(path.read_text(encoding="utf-8", errors="replace")))
    defined = list(definitions(tokens))
    translating = {name: set(positions) for name, positions in TRANSLATING.items()}
    found = {}
    while True:
        more = False
        for name, line, params, start, end in defined:
            for position, param in enumerate(params):
                if param is None or position in found.get((name, line), ()):
                    continue
                names = carried(tokens, start + 1, end, param)
                if any(translating_call(tokens, j, translating)
                       and any(t[0] == "ident" and t[1] in names
                               for t in text_arguments(tokens, j, translating[tokens[j][1]]))
                       for j in range(start + 1, end)):
                    found.setdefault((name, line), set()).add(position)
                    translating.setdefault(name, set()).add(position)
                    more = True
        if not more:
            break
    for name, line in sorted(found, key=lambda f: f[1]):
        wrappers.append((name, f"{path.relative_to(ROOT)}:{line}"))


# ---- page sources -----------------------------------------------------------------------------------

TS_CALL = re.compile(r"(?<![\w$.])(tr|trContext|trCount|trRich|markText)\s*\(")
JS_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "b": "\b", "f": "\f", "v": "\v"}


def js_unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "u" and body[i + 2] == "{":
            end = body.index("}", i)
            out.append(chr(int(body[i + 3:end], 16)))
            i = end + 1
        elif n == "u":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        elif n == "x":
            out.append(chr(int(body[i + 2:i + 4], 16)))
            i += 4
        elif n == "\n":
            i += 2
        else:
            out.append(JS_ESCAPES.get(n, n))
            i += 2
    # Surrogate pairs written as two escapes become one character.
    return "".join(out).encode("utf-16", "surrogatepass").decode("utf-16")


def ts_call_arguments(text, i):
    """Arguments of the call whose "(" is at text[i], each as a list of literal texts (None: not literal)."""
    depth, args, current, n = 0, [], [], len(text)
    while i < n:
        c = text[i]
        if c in "([{":
            depth += 1
            i += 1
            continue
        if c in ")]}":
            depth -= 1
            i += 1
            if depth == 0:
                args.append(current)
                return args
            continue
        if c == "," and depth == 1:
            args.append(current)
            current = []
            i += 1
            continue
        if c in "'\"`":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            body = text[i + 1:j]
            if depth == 1:
                current.append(None if c == "`" and "${" in body else js_unescape(body))
            i = j + 1
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if text.startswith("/*", i):
            i = text.find("*/", i + 2) + 2
            continue
        i += 1
    return args


def scan_ts(path, uses):
    text = path.read_text(encoding="utf-8", errors="replace")
    for m in TS_CALL.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        where = f"{path.relative_to(ROOT)}:{line}"
        args = ts_call_arguments(text, m.end() - 1)
        name = m.group(1)
        texts = lambda a: [t for t in a if t is not None]
        if name == "trContext":
            if len(args) >= 2:
                contexts = texts(args[0])
                for t in texts(args[1]):
                    uses.append((where, contexts[0] if len(contexts) == 1 else None, t))
        elif name == "trCount":
            for arg in args[1:3]:
                for t in texts(arg):
                    uses.append((where, None, t))
        elif args:
            for t in texts(args[0]):
                uses.append((where, None, t))


# ---- the check --------------------------------------------------------------------------------------

def main():
    table = read_table()
    uses, wrappers = [], []
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix in (".cpp", ".h", ".hpp", ".cc") and path.is_file():
            scan_cpp(path, uses)
            if (ROOT / "src" / "i18n") not in path.parents:
                scan_wrappers(path, wrappers)
    web = ROOT / "web" / "src"
    if web.is_dir():
        for path in sorted(web.rglob("*")):
            if path.suffix in (".ts", ".tsx") and path.is_file() and "node_modules" not in path.parts \
                    and not re.search(r"\.(test|spec)\.tsx?$", path.name):
                scan_ts(path, uses)
    for where, context, text in uses:
        if text == "":
            continue
        if context is not None and f"{context}::{text}" in table:
            continue
        if text not in table:
            shown = f"{context}::{text}" if context else text
            problem(f"{where}: no English entry for {shown!r}")
    # The product's name begins with a consonant: French writes "de Tolvix", never an elided "d'".
    for key in table:
        if re.search(r"\b[dD]['\u2019]Tolvix", key):
            problem(f"{key!r}: write « de Tolvix »")
    for name, where in wrappers:
        problem(f"a translating wrapper outside i18n: {name} {where} — call i18n::say")
    for line in problems:
        print(line)
    print(f"i18n check: {len(table)} entries, {len(uses)} translated literals, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
