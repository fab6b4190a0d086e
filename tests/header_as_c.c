/* Compiled as C99 with warnings as errors: the public header is a C header. */
#include "gdop/gdop.h"

typedef double* (GDOP_CALL *analysis_2cx)(const double*, const double*, const double*, double,
                                          double, double, GridDims*);

analysis_2cx gdop_header_c_probe(void) { return &GDOP_Matrix_2CX; }
