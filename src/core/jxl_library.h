#pragma once
// libjxl's and libjxl_threads' functions as the JPEG XL reader and writer
// call them (see late_library.h).
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "core/late_library.h"

#define RASTELLO_JXL_FUNCTIONS(X)                                                                              \
  X(JxlColorEncodingSetToSRGB) X(JxlDecoderCloseInput) X(JxlDecoderCreate) X(JxlDecoderDestroy)              \
  X(JxlDecoderGetBasicInfo) X(JxlDecoderGetFrameHeader) X(JxlDecoderGetBoxType) X(JxlDecoderGetColorAsICCProfile)                        \
  X(JxlDecoderGetICCProfileSize) X(JxlDecoderProcessInput) X(JxlDecoderReleaseBoxBuffer)                     \
  X(JxlDecoderSetBoxBuffer) X(JxlDecoderSetDecompressBoxes) X(JxlDecoderSetImageOutCallback)                 \
  X(JxlDecoderSetInput) X(JxlDecoderSetPreferredColorProfile) X(JxlDecoderSubscribeEvents)                   \
  X(JxlEncoderAddBox) X(JxlEncoderAddImageFrame) X(JxlEncoderAddJPEGFrame) X(JxlEncoderGetError) X(JxlEncoderStoreJPEGMetadata) X(JxlEncoderCloseInput) X(JxlEncoderCreate)                 \
  X(JxlEncoderDestroy) X(JxlEncoderFrameSettingsCreate) X(JxlEncoderInitBasicInfo) X(JxlEncoderInitFrameHeader) X(JxlEncoderSetFrameHeader) X(JxlEncoderProcessOutput) \
  X(JxlEncoderSetBasicInfo) X(JxlEncoderSetColorEncoding) X(JxlEncoderSetFrameDistance)                      \
  X(JxlEncoderSetFrameLossless) X(JxlEncoderSetICCProfile) X(JxlEncoderSetParallelRunner)                    \
  X(JxlEncoderUseBoxes) X(JxlEncoderUseContainer) X(JxlSignatureCheck)

#define RASTELLO_JXL_THREADS_FUNCTIONS(X) \
  X(JxlThreadParallelRunner) X(JxlThreadParallelRunnerCreate) X(JxlThreadParallelRunnerDestroy)

RASTELLO_LATE_LIBRARY(Jxl, RASTELLO_JXL_SONAME, RASTELLO_JXL_FUNCTIONS)
RASTELLO_LATE_LIBRARY(JxlThreads, RASTELLO_JXL_THREADS_SONAME, RASTELLO_JXL_THREADS_FUNCTIONS)
