#pragma once
// libavif's functions as the AVIF reader and writer call them (see
// late_library.h).
#include <avif/avif.h>

#include "core/late_library.h"

#define RASTELLO_AVIF_FUNCTIONS(X)                                                                     \
  X(avifCropRectConvertCleanApertureBox) X(avifDecoderCreate) X(avifEncoderAddImage) X(avifEncoderFinish) X(avifDecoderDestroy)                  \
  X(avifDecoderNextImage) X(avifDecoderParse) X(avifDecoderSetIOMemory) X(avifEncoderCreate)         \
  X(avifEncoderDestroy) X(avifEncoderSetCodecSpecificOption) X(avifEncoderWrite) X(avifImageCreate)  \
  X(avifImageDestroy) X(avifImageRGBToYUV) X(avifImageSetMetadataExif) X(avifImageSetMetadataXMP)    \
  X(avifImageSetProfileICC) X(avifImageYUVToRGB) X(avifPeekCompatibleFileType)                      \
  X(avifRGBImageAllocatePixels) X(avifRGBImageFreePixels) X(avifRGBImageSetDefaults) X(avifRWDataFree) \
  X(avifResultToString)

RASTELLO_LATE_LIBRARY(Avif, RASTELLO_AVIF_SONAME, RASTELLO_AVIF_FUNCTIONS)
