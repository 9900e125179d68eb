#include <gtest/gtest.h>

#include "core/codecs.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  rastello::RegisterCodecs();
  return RUN_ALL_TESTS();
}
