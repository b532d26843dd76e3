// Examples for layers.ones.examples: throwing std::runtime_error by other
// spellings is still throwing it.
#include <stdexcept>

void stopFromTheRoot()
{
    throw ::std::runtime_error("stopped");
}
