// The 3D view's web page process, started by the program from data/ beside its library.
#include "map3d/Map3DPage.h"

int main(int argc, char** argv) {
    return vl::runMap3DPage(argc, argv, {});
}
