# The code-signing certificate's password (ZENTRAK_SIGN_PASSWORD) in the scripts it passes through
# (release.sh, build-windows.sh, windows-package.sh), which source this before they start any
# program: it leaves their environment at once and stays in this shell's variables, signing_password
# and signing_password_given (yes when one was given, even empty). It goes on to the next script on
# standard input only, so no program the build starts (apt-get, cmake, the compilers) has it.

signing_password=${ZENTRAK_SIGN_PASSWORD-} signing_password_given=${ZENTRAK_SIGN_PASSWORD+yes}
unset ZENTRAK_SIGN_PASSWORD

# read_signing_password: the password from standard input, to its end (as --password-stdin gives it).
read_signing_password() {
    IFS= read -r -d '' signing_password || true
    signing_password_given=yes
}

# with_signing_password SCRIPT ARGS...: runs SCRIPT, given --password-stdin and the password through
# a pipe on its standard input when one was given, as it is otherwise.
with_signing_password() {
    if [ -n "$signing_password_given" ]; then
        "$1" --password-stdin "${@:2}" < <(printf '%s' "$signing_password")
    else
        "$@"
    fi
}
