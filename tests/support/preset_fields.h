#pragma once
// The fields of a preset that differ, by name: a round trip that loses or
// changes one names it.
#include <string>
#include <vector>

#include "convert/preset.h"

namespace rastello::testing {

// The destination counts only where outputs go to it.
inline std::vector<std::string> PresetDifferences(const Preset& a, const Preset& b) {
  std::vector<std::string> out;
  const JobOptions &x = a.job, &y = b.job;
  auto check = [&](bool same, const char* name) {
    if (!same) out.emplace_back(name);
  };
  check(x.format == y.format, "format");
  check(x.quality == y.quality, "quality");
  check(x.depth == y.depth, "depth");
  check(x.bits == y.bits, "bits");
  check(x.dither == y.dither, "dither");
  check(x.lossless == y.lossless, "lossless");
  check(x.saveToSource == y.saveToSource, "saveToSource");
  check(x.saveToSource || x.destination == y.destination, "destination");
  check(x.qualityTag == y.qualityTag, "qualityTag");
  check(x.depthTag == y.depthTag, "depthTag");
  check(x.ditherTag == y.ditherTag, "ditherTag");
  check(x.autoOrient == y.autoOrient, "autoOrient");
  check(x.keepProfile == y.keepProfile, "keepProfile");
  check(x.keepMetadata == y.keepMetadata, "keepMetadata");
  check(x.resize.mode == y.resize.mode, "resize.mode");
  check(x.resize.width == y.resize.width, "resize.width");
  check(x.resize.height == y.resize.height, "resize.height");
  check(x.resize.percent == y.resize.percent, "resize.percent");
  check(x.resize.upscale == y.resize.upscale, "resize.upscale");
  check(x.background == y.background, "background");
  check(x.sizeTag == y.sizeTag, "sizeTag");
  check(ExistingPolicyOf(x) == ExistingPolicyOf(y), "existing");
  check(x.targetSize == y.targetSize, "targetSize");
  check(x.targetDistance == y.targetDistance, "targetDistance");
  check(x.palette == y.palette, "palette");
  check(x.smallerFiles == y.smallerFiles, "smallerFiles");
  check(x.keepSmaller == y.keepSmaller, "keepSmaller");
  check(x.smallestFiles == y.smallestFiles, "smallestFiles");
  check(x.optimizeSeconds == y.optimizeSeconds, "optimizeSeconds");
  check(x.progressive == y.progressive, "progressive");
  check(x.subsampling == y.subsampling, "subsampling");
  check(x.maxPixels == y.maxPixels, "maxPixels");
  check(x.nameTemplate == y.nameTemplate, "nameTemplate");
  check(x.tiffCompression == y.tiffCompression, "tiffCompression");
  check(x.edits == y.edits, "edits");
  check(x.keepAnimation == y.keepAnimation, "keepAnimation");
  check(x.pages == y.pages, "pages");
  check(x.dpi == y.dpi, "dpi");
  check(x.rawPreview == y.rawPreview, "rawPreview");
  check(x.losslessOnly == y.losslessOnly, "losslessOnly");
  check(a.recursive == b.recursive, "recursive");
  check(a.keepTree == b.keepTree, "keepTree");
  check(a.sourceTypes == b.sourceTypes, "sourceTypes");
  return out;
}

// Presets that between them set every field away from its default.
inline std::vector<std::pair<std::string, Preset>> VariedPresets(const std::string& destination) {
  std::vector<std::pair<std::string, Preset>> presets;
  for (std::string_view name : BuiltInPresetNames()) presets.emplace_back(name, *BuiltInPreset(name));
  Preset p = DefaultPreset();
  p.job.format = OutputFormat::Png;
  p.job.depth = 4;
  p.job.dither = true;
  p.job.ditherTag = p.job.depthTag = true;
  p.job.palette = PaletteMethod::Quality;
  p.job.saveToSource = false;
  p.job.destination = destination;
  p.recursive = p.keepTree = true;
  p.job.existing = ExistingPolicy::KeepBoth;
  p.job.background = 0x123456;
  p.job.resize = {ResizeMode::Percent, 0, 0, 12.5, true};
  p.job.sizeTag = true;
  p.job.autoOrient = false;
  p.job.smallerFiles = true;
  p.job.keepSmaller = true;
  p.job.smallestFiles = true;
  p.job.optimizeSeconds = 25;
  p.job.maxPixels = 25'000'000;
  presets.emplace_back("palette png", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Jpeg;
  p.job.targetSize = 200 * 1024;
  p.job.targetDistance = 1.5;
  p.job.skipExisting = true;
  p.job.keepProfile = true;
  p.job.resize = {ResizeMode::Width, 800, 0, 100, false};
  p.sourceTypes = {"png", "tif"};
  p.job.progressive = true;
  p.job.subsampling = ChromaSubsampling::S444;
  presets.emplace_back("jpeg at a size", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Png;
  p.job.depth = 32;
  p.job.bits = 16;
  p.job.qualityTag = true;
  p.job.resize = {ResizeMode::Height, 0, 600, 100, false};
  presets.emplace_back("deep png", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Avif;
  p.job.quality = 3;
  p.job.qualityTag = true;
  p.job.resize = {ResizeMode::Fit, 640, 480, 100, false};
  presets.emplace_back("small avif", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Tiff;
  p.job.depth = 32;
  p.job.tiffCompression = TiffCompression::Lzw;
  presets.emplace_back("lzw tiff", p);
  // Every edit between the two; --fill's thumbnails, then a ratio and a pad.
  p = DefaultPreset();
  p.job.format = OutputFormat::Jpeg;
  p.job.resize = {ResizeMode::Fit, 400, 300, 100, false};
  p.job.edits.crop = CropBox{{50, true}, {50, true}, {10, false}, {12.5, true}};
  p.job.edits.fill = true;
  p.job.edits.gravity = Gravity::Attention;
  p.job.edits.trim = true;
  p.job.edits.trimFuzz = 12;
  p.job.edits.pad = std::pair{420, 320};
  p.job.edits.rotate = 90;
  p.job.edits.flip = Flip::Horizontal;
  presets.emplace_back("thumbnails", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Png;
  p.job.depth = 32;
  p.job.edits.cropRatio = {16, 9};
  p.job.edits.padRatio = {1, 1};
  p.job.edits.gravity = Gravity::SouthEast;
  p.job.edits.rotate = 270;
  p.job.edits.flip = Flip::Vertical;
  presets.emplace_back("square covers", p);
  // A mark on every page and frame, sharpened; the still first frame.
  p = DefaultPreset();
  p.job.format = OutputFormat::Webp;
  p.job.resize = {ResizeMode::Fit, 1200, 1200, 100, false};
  p.job.edits.watermark = destination + "logo mark.png";
  p.job.edits.watermarkGravity = Gravity::NorthWest;
  p.job.edits.watermarkSize = 22.5;
  p.job.edits.watermarkOpacity = 40;
  p.job.edits.watermarkMargin = 0;
  p.job.edits.sharpen = true;
  p.job.edits.sharpenAmount = 1.5;
  p.job.edits.sharpenRadius = 2;
  p.job.keepAnimation = false;
  p.job.pages = *ParsePageSelection("2-4,7");
  p.job.dpi = 300;
  p.job.rawPreview = true;
  presets.emplace_back("marked pages", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Tiff;
  p.job.edits.watermark = "tile.png";
  p.job.edits.watermarkTile = true;
  p.job.pages.all = true;
  p.job.tiffCompression = TiffCompression::Jpeg;
  presets.emplace_back("tiled scans", p);
  p = DefaultPreset();
  p.job.format = OutputFormat::Jpeg;
  p.job.edits.crop = CropBox{{800, false}, {600, false}, {16, false}, {32, false}};
  p.job.edits.rotate = 180;
  p.job.losslessOnly = true;
  presets.emplace_back("lossless turns", p);
  return presets;
}

}  // namespace rastello::testing
