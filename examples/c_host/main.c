/*
 * A C host as the library's users write them: it loads libgdop at run time, asks for the
 * GDOP map of two direction-finding stations a degree apart, prints it with its axes and
 * hands it back with freeBuff; then shows what a grid that cannot be built and an empty
 * grid give.
 *
 * usage: gdop_c_host [path/to/libgdop.so, or gdop.dll on Windows]
 */
#include <stdio.h>
#include <stdlib.h>

#include "gdop/gdop.h"

/* The calling convention is part of the pointer's type: on 32-bit Windows the exports are
 * __stdcall, and a call through a plain (cdecl) pointer would unbalance the stack. */
typedef double* (GDOP_CALL *Analysis2CX)(const double*, const double*, const double*, double,
                                         double, double, GridDims*);
typedef void (GDOP_CALL *FreeBuff)(double*);

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE Library;
static const char* const kDefaultLibrary = "gdop.dll";
static Library openLibrary(const char* path) { return LoadLibraryA(path); }
static void* findFunction(Library lib, const char* name) {
  return (void*)GetProcAddress(lib, name);
}
static void closeLibrary(Library lib) { FreeLibrary(lib); }
static void printLoadError(const char* path) {
  fprintf(stderr, "error: cannot load %s: Windows error %lu\n", path, (unsigned long)GetLastError());
}
#else
#include <dlfcn.h>
typedef void* Library;
static const char* const kDefaultLibrary = "libgdop.so";
static Library openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* findFunction(Library lib, const char* name) { return dlsym(lib, name); }
static void closeLibrary(Library lib) { dlclose(lib); }
static void printLoadError(const char* path) {
  fprintf(stderr, "error: cannot load %s: %s\n", path, dlerror());
}
#endif

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : kDefaultLibrary;
  Library lib = openLibrary(path);
  if (!lib) {
    printLoadError(path);
    return 1;
  }
  Analysis2CX analyse = (Analysis2CX)findFunction(lib, "GDOP_Matrix_2CX");
  FreeBuff release = (FreeBuff)findFunction(lib, "freeBuff");
  if (!analyse || !release) {
    fprintf(stderr, "error: %s lacks GDOP_Matrix_2CX or freeBuff\n", path);
    closeLibrary(lib);
    return 1;
  }

  /* longitude, latitude (deg), height (m); the area is latitude first. */
  const double station1[3] = {110.0, 30.0, 0.0};
  const double station2[3] = {111.0, 30.0, 0.0};
  const double area[4] = {29.0, 32.0, 109.0, 112.0};
  const double step = 0.5;
  GridDims dims = {0, 0};
  double* map = analyse(station1, station2, area, step, 1.0, 1.0, &dims);
  if (!map) {
    fprintf(stderr, "error: no map for this grid\n");
    closeLibrary(lib);
    return 1;
  }

  printf("GDOP_Matrix_2CX: %d x %d nodes, GDOP in km (nan: node on a station)\n", dims.latCount,
         dims.lonCount);
  /* The axes accumulate the step from the area's minimum, as the library lays them. */
  printf("%9s", "lat\\lon");
  double lon = area[2];
  for (int j = 0; j < dims.lonCount; ++j, lon += step) printf("%10.2f", lon);
  printf("\n");
  double lat = area[0];
  for (int i = 0; i < dims.latCount; ++i, lat += step) {
    printf("%9.2f", lat);
    for (int j = 0; j < dims.lonCount; ++j) printf("%10.3f", map[i * dims.lonCount + j] / 1000.0);
    printf("\n");
  }

  release(map);

  /* A grid that cannot be built (here a step of 0) gives a null map and 0 x 0, and
   * freeBuff accepts the null pointer. An area inverted by less than two steps gives an
   * empty map: a valid map of no values, released like any other. */
  GridDims none = {-1, -1};
  double* nothing = analyse(station1, station2, area, 0.0, 1.0, 1.0, &none);
  printf("step 0: %s map, %d x %d nodes\n", nothing ? "a" : "no", none.latCount, none.lonCount);
  release(nothing);
  const double inverted[4] = {32.0, 31.75, 109.0, 112.0};
  GridDims emptyDims = {-1, -1};
  double* empty = analyse(station1, station2, inverted, step, 1.0, 1.0, &emptyDims);
  printf("latitudes 32 down to 31.75: %s map, %d x %d nodes\n", empty ? "a" : "no",
         emptyDims.latCount, emptyDims.lonCount);
  release(empty);

  closeLibrary(lib);
  return 0;
}
