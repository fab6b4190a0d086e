/* A C host of an outside project, linked with the flags pkg-config gives for gdop. */
#include <gdop/gdop.h>

#include <stdio.h>

int main(void) {
  const double s1[3] = {110.0, 30.0, 0.0}, s2[3] = {111.0, 30.0, 0.0};
  const double area[4] = {29.0, 32.0, 109.0, 112.0};
  GridDims dims;
  double* map = GDOP_Matrix_2CX(s1, s2, area, 0.5, 1.0, 1.0, &dims);
  const int ok = map != NULL && dims.latCount == 7 && dims.lonCount == 7 &&
                 map[4 * 7 + 3] > 4000.0 && map[4 * 7 + 3] < 4150.0;
  if (map != NULL)
    printf("C user: %d x %d nodes, %.0f m at (4, 3)\n", dims.latCount, dims.lonCount,
           map[4 * 7 + 3]);
  freeBuff(map);
  /* A missing station is refused with a null map and (0, 0). */
  double* none = GDOP_Matrix_2CX(s1, NULL, area, 0.5, 1.0, 1.0, &dims);
  const int refused = none == NULL && dims.latCount == 0 && dims.lonCount == 0;
  return ok && refused ? 0 : 1;
}
