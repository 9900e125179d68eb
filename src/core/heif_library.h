#pragma once
// libheif's functions as the HEIF reader calls them (see late_library.h).
#include <libheif/heif.h>

#include "core/late_library.h"

#define RASTELLO_HEIF_FUNCTIONS(X)                                                                           \
  X(heif_check_filetype) X(heif_context_alloc) X(heif_context_free) X(heif_context_get_primary_image_handle) \
  X(heif_context_read_from_memory_without_copy) X(heif_context_set_max_decoding_threads)                    \
  X(heif_context_set_maximum_image_size_limit) X(heif_decode_image) X(heif_decoding_options_alloc)           \
  X(heif_decoding_options_free) X(heif_has_compatible_brand) X(heif_image_get_bits_per_pixel_range)          \
  X(heif_image_get_height) X(heif_image_get_plane_readonly) X(heif_image_get_width)                         \
  X(heif_image_handle_get_height) X(heif_image_handle_get_list_of_metadata_block_IDs)                      \
  X(heif_image_handle_get_ispe_height) X(heif_image_handle_get_ispe_width)                                    \
  X(heif_image_handle_get_luma_bits_per_pixel) X(heif_image_handle_get_metadata)                            \
  X(heif_image_handle_get_metadata_content_type) X(heif_image_handle_get_metadata_size)                      \
  X(heif_image_handle_get_nclx_color_profile) X(heif_image_handle_get_number_of_metadata_blocks)             \
  X(heif_image_handle_get_raw_color_profile) X(heif_image_handle_get_raw_color_profile_size)                 \
  X(heif_image_handle_get_width) X(heif_image_handle_has_alpha_channel) X(heif_image_handle_release)         \
  X(heif_image_release) X(heif_main_brand) X(heif_nclx_color_profile_free)

RASTELLO_LATE_LIBRARY(Heif, RASTELLO_HEIF_SONAME, RASTELLO_HEIF_FUNCTIONS)
