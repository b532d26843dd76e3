// Examples for layers.ones.examples: a using-declaration, then the bare name.
#include <stdexcept>

using std::runtime_error;

void stopByName()
{
    throw runtime_error("stopped");
}
