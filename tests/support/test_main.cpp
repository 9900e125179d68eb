#include <gtest/gtest.h>

#include "formats/registration.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  rastello::RegisterCodecs();
  return RUN_ALL_TESTS();
}
