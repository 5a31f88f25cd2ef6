# Sourced by the build, test and run scripts: what they need from the shell is set
# here rather than taken from whoever runs them.
#
# A UTF-8 locale: without one, Wine turns non-ASCII file names into question marks
# and Python reads and writes ASCII only. C.UTF-8 ships with Debian's C library, so
# it exists even where no locales are generated.
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
unset LANGUAGE
# Parallel jobs for builds and test runs; set TALLY_JOBS to use fewer cores.
export TALLY_JOBS=${TALLY_JOBS:-$(nproc)}
# The normal build: the native stage's tree, which the run script and every stage
# that needs the native programs (the host, the window) build their targets in, so
# the same sources are never compiled twice with the same options.
export TALLY_NORMAL_BUILD=${TALLY_NORMAL_BUILD:-build/normal}
