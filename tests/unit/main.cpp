// The unit tests' entry: every class is registered first, as the program's
// main does, so the bridge made by any test sees them all.
#include <gtest/gtest.h>

#include "app/composition.h"

int main(int argc, char** argv) {
    imagebatch::register_classes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
