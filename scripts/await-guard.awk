# Member coroutines (Class::name returning QCoro::Task, and lambdas capturing `this` that return
# one) that touch a member (m_…, this, emit) after a co_await before checking that the owner still
# lives: a condition on a QPointer or a shared liveness flag (self, guard, alive, disposed, …),
# alive(), isNull(), a generation or stale() check, or an await through the owner guard
# (co_await guard(…)). Prints file:line: (class) text for each.
# Variables: owners = space-separated classes whose objects live for the whole run (left out).
#
# One flag per coroutine: unsafe, set by an await, cleared by a guard. Blocks: after a block its
# flag joins the one from before it (either path may have run), unless the block ends by leaving
# (co_return, return, throw, break, continue); an else starts from the state before its if; a catch
# starts unsafe when its try awaited.
function strip(s) {
    gsub(/\\./, "", s)
    gsub(/"[^"]*"/, "\"\"", s)
    sub(/\/\/.*/, "", s)
    return s
}
function member(s) {
    return s ~ /(^|[^A-Za-z0-9_.>:])m_[A-Za-z0-9_]+/ || s ~ /(^|[^A-Za-z0-9_])(this|emit)([^A-Za-z0-9_]|$)/
}
function guardLine(s,    n) {
    if (s ~ /co_await[ \t]+guard[ \t]*\(/)
        return 1
    for (n in guardedTask)
        if (match(s, "co_await[ \t]+(std::move\\()?" n "([^A-Za-z0-9_]|$)"))
            return 1
    if (s ~ /alive\(\)|isNull\(\)|[Gg]eneration|stale\(/)
        return 1
    if (s !~ /(^|[^A-Za-z0-9_])(if|while|return)[^A-Za-z0-9_]|&&|\|\||\?/)
        return 0
    for (n in weak)
        if (match(s, "(^|[^A-Za-z0-9_])" n "([^A-Za-z0-9_]|$)"))
            return 1
    return 0
}
# The block that opened at `depth` closes: what reaches past it joins the state before it.
function closeBlock(    d, end, other) {
    d = depth
    if (top == 0 || !(d in openState))
        return
    end = leaves ? -1 : unsafe[top] # -1: this branch does not reach past the block
    if ((d in elseFrom) || (d in catchFrom)) {
        other = (d in elseFrom) ? elseFrom[d] : catchFrom[d]
        unsafe[top] = (end < 0 && other < 0) ? openState[d] : (end > 0 || other > 0)
        delete elseFrom[d]; delete catchFrom[d]
    } else {
        unsafe[top] = end < 0 ? openState[d] : (openState[d] || end)
    }
    lastOpen = openState[d]; lastEnd = end; lastAwaited = (d in awaitedIn)
    leaves = 0
    delete openState[d]; delete awaitedIn[d]
}
function report() { print FILENAME ":" FNR ": (" cls ") " $0 }
function reset() {
    delete openState; delete elseFrom; delete catchFrom; delete awaitedIn
    leaves = 0; prevClosed = 0; top = 0
}
FNR == 1 {
    depth = 0; cls = ""; reset()
    delete weak; delete guardedTask
    weak["self"] = 1; weak["guard"] = 1; weak["alive"] = 1; weak["disposed"] = 1
}
{
    line = strip($0)
    # Names of the weak pointers and liveness flags this file checks.
    rest = line
    while (match(rest, /(QPointer(<[^>]*>)?|shared_ptr<(const )?bool>)[ \t]+(const[ \t]+)?[A-Za-z_][A-Za-z0-9_]*/)) {
        w = substr(rest, RSTART, RLENGTH); sub(/.*[ \t]/, "", w); weak[w] = 1
        rest = substr(rest, RSTART + RLENGTH)
    }
    # A task wrapped by the owner guard, awaited later.
    if (match(line, /[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*guard[ \t]*\(/)) {
        w = substr(line, RSTART, RLENGTH); sub(/[ \t]*=.*/, "", w); guardedTask[w] = 1
    }
    # A definition at file level: its class, and whether it is a coroutine to check.
    if (depth == 0 && match(line, /[A-Za-z_][A-Za-z0-9_]*::~?[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/)) {
        q = substr(line, RSTART, RLENGTH); sub(/::.*/, "", q); cls = q
        reset()
        if (line ~ /^(static[ \t]+)?QCoro::Task/ && index(" " owners " ", " " cls " ") == 0) {
            top = 1; start[1] = 0; coro[1] = 1; unsafe[1] = 0; seen[1] = 0
        }
    } else if (match(line, /\[[^]]*\][^;]*(->[^;{]*)?\{/)) {
        # A lambda opening here: a coroutine one is checked on its own; any other runs later and
        # is not part of the code after the await.
        isCoro = (line ~ /\[[^]]*(this|=|&)[^]]*\]/ && line ~ /->[ \t]*QCoro::Task/ &&
                  index(" " owners " ", " " cls " ") == 0)
        top++; start[top] = depth; coro[top] = isCoro; unsafe[top] = 0; seen[top] = 0
    }
    # A brace that opens the line closes its block before the rest of the line runs.
    lead = 0
    if (match(line, /^[ \t]*\}/)) {
        lead = 1
        closeBlock()
        depth--
    }
    isElse = line ~ /^[ \t]*\}[ \t]*else([^A-Za-z0-9_]|$)/ || (line ~ /^[ \t]*else([^A-Za-z0-9_]|$)/ && prevClosed)
    isCatch = line ~ /^[ \t]*\}?[ \t]*catch[ \t]*\(/
    if (top > 0 && isElse)
        unsafe[top] = lastOpen
    if (top > 0 && isCatch)
        unsafe[top] = lastOpen || lastAwaited
    # A braceless else (or else if) runs only when the branch before it did not.
    braceless = line ~ /^[ \t]*else([^A-Za-z0-9_]|$)/ && !prevClosed
    if (top > 0 && coro[top]) {
        if (match(line, /co_await/)) {
            before = substr(line, 1, RSTART - 1)
            # An assignment to a member or an emit left of the await runs once it has resumed.
            if ((before ~ /(^|[^A-Za-z0-9_.>:])(m_[A-Za-z0-9_]+|this->[A-Za-z0-9_]+)[^=;]*[^=!<>]=[^=]/ ||
                 before ~ /(^|[^A-Za-z0-9_])emit[^A-Za-z0-9_]/) && !guardLine(line))
                report()
            if (unsafe[top] && !braceless && member(before) && !guardLine(line))
                report()
            unsafe[top] = !guardLine(substr(line, RSTART))
            # A catch after an await through the owner guard meets OwnerGone, not the error, once
            # the owner is gone.
            if (unsafe[top])
                for (d in openState)
                    awaitedIn[d] = 1
        } else if (guardLine(line)) {
            unsafe[top] = 0
        } else if (unsafe[top] && !braceless && member(line)) {
            report()
        }
    }
    opens = gsub(/\{/, "{", line); closes = gsub(/\}/, "}", line) - lead
    for (i = 0; i < closes; i++) {
        closeBlock()
        depth--
    }
    if (top > 0) {
        for (i = 1; i <= opens; i++) {
            d = depth + i
            openState[d] = unsafe[top]
            if (i == 1 && isElse)
                elseFrom[d] = lastEnd
            if (i == 1 && isCatch)
                catchFrom[d] = lastEnd
        }
    }
    if (line !~ /^[ \t]*$/)
        prevClosed = line ~ /\}[ \t]*$/
    if (line ~ /(^|[^A-Za-z0-9_])(co_return|return|throw)([^A-Za-z0-9_][^}]*)?;[ \t]*\}?[ \t]*$/ || line ~ /^[ \t]*(continue|break);/)
        leaves = 1
    else if (line !~ /^[ \t]*\}?[ \t]*$/)
        leaves = 0
    depth += opens
    while (top > 0 && depth <= start[top] && (opens || closes || lead) && seen[top]) top--
    if (top > 0 && opens) seen[top] = 1
    if (depth < 0) depth = 0
}
