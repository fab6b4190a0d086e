/*
 * Holds the constexpr ratio table, which needs no initialisation at run time.
 */
#include "numerics/cep.hpp"

namespace gdop::numerics {

const CepRatioTable& cepRatioTable() {
  static constexpr CepRatioTable table = {{
#include "numerics/cep_table.inc"
  }};
  return table;
}

}  // namespace gdop::numerics
