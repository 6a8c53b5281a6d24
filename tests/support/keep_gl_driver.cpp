// Keeps Mesa's software GL driver mapped until the test process exits. The
// driver is unloaded when the last display closes; LeakSanitizer would then
// find its remaining allocations with no module to name and report them as
// leaks of the process.
#include <dlfcn.h>

#include <initializer_list>

namespace {

struct KeepGlDriver {
    KeepGlDriver() {
        for (const char* library : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0",
                                    "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            // A missing library is fine: the tests that need it say so themselves.
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
        }
    }
};

const KeepGlDriver keep_gl_driver;

}  // namespace
