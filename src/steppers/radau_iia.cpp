/*
 * Supplies the one compiled instantiation of the integrator per number type.
 */
#include "steppers/radau_iia.hpp"

template class RadauIIA5<double>;
template class RadauIIA5<long double>;
