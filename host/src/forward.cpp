// The host's kelImage_ functions: each forwards to the rasterio export of the
// same name with the same arguments, loading rasterio on first use.
#include "quillhost/testing.h"

namespace {
// Status when rasterio cannot be reached: "not supported".
constexpr int32_t kUnavailable = -119;

template <typename F>
F rasterio(const char *symbol) {
    if (!qhModule_find("rasterio")) qhModule_load("rasterio", nullptr);
    return reinterpret_cast<F>(qhModule_symbol("rasterio", symbol));
}
}  // namespace

#define QH_FORWARD(name, params, args)                                          \
    int32_t kelImage_##name params {                                            \
        using Fn = int32_t(*) params;                                           \
        static Fn fn = nullptr;                                                 \
        if (!fn) fn = rasterio<Fn>("imageDLM_" #name);                          \
        return fn ? fn args : kUnavailable;                                     \
    }

extern "C" {
QH_FORWARD(typeFromExtension, (const char *path), (path))
QH_FORWARD(extractTarnAttach, (double *origin, double *extent, int32_t *orientation, const char *path),
           (origin, extent, orientation, path))
QH_FORWARD(updateTarnAttach, (const double *origin, const double *extent, const char *path),
           (origin, extent, path))
}
