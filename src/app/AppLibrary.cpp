// The application library's one export, called by the host program.
#include "ui/AppMain.h"

#if defined(_WIN32)
#define VL_APP_EXPORT __declspec(dllexport)
#else
#define VL_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VL_APP_EXPORT int vistaloom_app_main(int argc, const char* const* argv) {
    return vl::appMain(argc, argv);
}
