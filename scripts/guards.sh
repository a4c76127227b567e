# Sourced by the scripts that delete folders or share one with another run of themselves.
#
# A folder a script deletes is one it made: zentrak_make_folder leaves a mark in it, and
# zentrak_remove_folder deletes only a folder with that mark, so that a wrong path (an empty
# argument, /, a folder of the user's) is refused instead of deleted.
ZENTRAK_MARK=.made-by-zentrak-scripts

zentrak_remove_folder() {   # DIR: deletes DIR, made by zentrak_make_folder; nothing when it is not there
    local dir=$1
    if [ -z "$dir" ] || [ "$(realpath -m -- "$dir")" = / ]; then
        echo "error: refusing to delete '$dir': an empty path or /" >&2
        return 1
    fi
    [ -e "$dir" ] || [ -L "$dir" ] || return 0
    if [ -L "$dir" ] || [ ! -f "$dir/$ZENTRAK_MARK" ]; then
        echo "error: refusing to delete $dir: these scripts did not make it (it has no $ZENTRAK_MARK);" \
             "give another folder, or delete it yourself if it is yours to delete" >&2
        return 1
    fi
    rm -rf --one-file-system -- "$dir"
}

zentrak_make_folder() {   # DIR: DIR, new and empty but for the mark (an earlier one made here is deleted)
    zentrak_remove_folder "$1" || return
    mkdir -p -- "$1" && touch -- "$1/$ZENTRAK_MARK"
}

# zentrak_at_end COMMAND: runs COMMAND however this (sub)shell ends: done, failed, or by SIGINT or
# SIGTERM, with 130 or 143, even when the command it waits for catches the signal and exits (without
# a trap the shell would take that as handled and go on).
zentrak_at_end() {
    trap "$1" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# zentrak_remove_on_exit DIR: deletes DIR (made by zentrak_make_folder) when this shell ends.
zentrak_remove_on_exit() {
    zentrak_at_end "zentrak_remove_folder $(printf %q "$1")"
}

# zentrak_lock FILE WHAT: holds FILE's lock until this shell ends; waits, saying so, while another
# run holds it. WHAT says what the lock keeps to one run at a time.
zentrak_lock() {
    local fd
    mkdir -p -- "$(dirname -- "$1")"
    exec {fd}>"$1"
    if ! flock -n "$fd"; then
        echo "waiting for another run that uses $2 (lock: $1) ..." >&2
        flock "$fd"
    fi
}

# zentrak_remove_at_end PATH...: deletes the PATHs however the (sub)shell that calls it ends: done,
# failed, SIGINT or SIGTERM. For a script's step that keeps its work in a scratch folder or writes
# its result beside where it goes, run as a subshell function ( ... ) with its own traps.
zentrak_remove_at_end() {
    zentrak_at_end "rm -rf --one-file-system -- $(printf '%q ' "$@")"
}
