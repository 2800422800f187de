# Sourced by the test scripts (bash). Their trees compile through ccache, which
# keeps what it compiled in ~/.cache/ccache: a later run compiles again only
# what changed, and in another clone also what is given that clone's paths
# (paths on the command line count from the clone's top). The package builds
# do not use it, so that each of them compiles all.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
