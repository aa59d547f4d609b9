# Sourced by the build scripts: compiles through ccache when it is installed,
# so a clean clone reuses the objects of earlier builds of the same sources.
launcher_args=()
if command -v ccache >/dev/null; then
  launcher_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
