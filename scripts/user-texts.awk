# Chinese, Japanese or Korean string literals in the code that a user could read: each one belongs in
# the message table (app/l10n/messages), where every locale has its own words. Left out:
#   - comments;
#   - log lines: the statement (this line and up to two before it that it continues) writes to the log (appLog, log,
#     a "[Tag] " literal, a failure line handed to startDetached or a guard);
#   - what scripts/user-texts-allowed.txt names: the panel's, the core's or a peer's own words
#     matched in their replies, names of the core's groups and modes, the per-locale tables.
# Prints file:line: text for each. Run in the C locale: the scripts are matched by their UTF-8 bytes.
# Variables: allowed = the allow-list file.
function cjk(s) {
    # Han, kana and Hangul syllables, and the full-width punctuation of those scripts.
    return s ~ /[\344-\351][\200-\277][\200-\277]/ || s ~ /\343[\201-\203][\200-\277]/ ||
           s ~ /[\352-\355][\200-\277][\200-\277]/ || s ~ /\357\274[\200-\277]/ || s ~ /\343\200[\201-\277]/
}
function cjkLiteral(s, rest, lit) {
    rest = s
    gsub(/\\./, "", rest)
    while (match(rest, /"[^"]*"/)) {
        lit = substr(rest, RSTART, RLENGTH)
        if (cjk(lit))
            return 1
        rest = substr(rest, RSTART + RLENGTH)
    }
    return 0
}
# The line up to a // comment that starts outside a string literal.
function uncommented(s, i, c, quoted) {
    quoted = 0
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\") {
            i++
        } else if (c == "\"" || (c == "'" && !quoted)) {
            if (c == "\"")
                quoted = !quoted
            else if (substr(s, i + 2, 1) == "'")
                i += 2
        } else if (!quoted && c == "/" && substr(s, i + 1, 1) == "/") {
            return substr(s, 1, i - 1)
        }
    }
    return s
}
# A line that leaves its statement open for the next one.
function open(s) {
    sub(/[ \t]+$/, "", s)
    return s != "" && s !~ /[;{}]$/
}
function logged(s) {
    return s ~ /(appLog|[A-Za-z_]*[lL]og)[ \t]*\(/ || s ~ /"\[[^"]*\] ?/ || s ~ /startDetached[ \t]*\(/ ||
           s ~ /guarded[A-Za-z<>_]*[ \t]*\(/ || s ~ /(kLog|kTag|tag\(\))[ \t]*\+/
}
function allowedHere(file, s, i) {
    for (i = 1; i <= n; i++)
        if ((file == paths[i] || (paths[i] ~ /\/$/ && index(file, paths[i]) == 1)) && s ~ patterns[i])
            return 1
    return 0
}
BEGIN {
    FS = "\t"
    n = 0
    while ((getline line < allowed) > 0) {
        if (line ~ /^[ \t]*(#|$)/)
            continue
        split(line, f, /\t+/)
        n++
        paths[n] = f[1]
        patterns[n] = f[2]
    }
    FS = " "
}
FNR == 1 {
    prev1 = ""
    prev2 = ""
    inComment = 0
}
{
    text = $0
    code = text
    if (inComment) {
        if (index(code, "*/") == 0) {
            next
        }
        code = substr(code, index(code, "*/") + 2)
        inComment = 0
    }
    code = uncommented(code)
    if (code ~ /^[ \t]*$/)
        code = ""
    else if (code ~ /^[ \t]*\/\*/ && index(code, "*/") == 0) {
        inComment = 1
        code = ""
    }
    if (code != "" && cjkLiteral(code)) {
        statement = code
        if (open(prev1)) {
            statement = prev1 "\n" statement
            if (open(prev2))
                statement = prev2 "\n" statement
        }
        if (!logged(statement) && !allowedHere(FILENAME, code))
            printf "%s:%d: %s\n", FILENAME, FNR, text
    }
    prev2 = prev1
    prev1 = code
}
