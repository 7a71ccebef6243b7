// The identifiers of vorlane-wic.dll, fixed for good: programs and the
// registry name the codec by them. Included by the DLL and by its tests.
#pragma once

#include <windows.h>
#include <wtypes.h>

namespace vorlane_wic {

// The IIF container format, which WIC names the format of a file by
// (IWICBitmapDecoder::GetContainerFormat, IWICImagingFactory::CreateEncoder).
inline constexpr GUID kContainerFormat = {0x0cad688e, 0x2e77, 0x46b2, {0xb2, 0xeb, 0xa9, 0x8e, 0x8b, 0x38, 0xf3, 0x2b}};
// The vendor WIC reports for the decoder and the encoder.
inline constexpr GUID kVendor = {0x70e76048, 0x58fa, 0x44d4, {0x8b, 0x64, 0xaa, 0x3b, 0xe6, 0xbd, 0x84, 0x52}};

// The classes the DLL serves. Wine takes the first decoder, in the order of
// their class identifiers, whose pattern matches a file, without asking the
// others; the decoder's identifier sorts after those of the system's own
// decoders, so that a file of another format that happens to match IIF's
// pattern still goes to its own decoder first.
inline constexpr GUID kDecoderClass = {0xf5e12951, 0x7ade, 0x4225, {0xba, 0x5f, 0xb7, 0xd7, 0x99, 0xef, 0xd7, 0x33}};
inline constexpr GUID kEncoderClass = {0xfeff404c, 0x218a, 0x40c7, {0x87, 0xfc, 0x00, 0xc0, 0x98, 0xea, 0xd8, 0xe9}};
inline constexpr GUID kThumbnailClass = {0x63859ae5, 0x5a3d, 0x4dec, {0xa8, 0x9c, 0xbb, 0xc7, 0x6d, 0x96, 0x42, 0xb3}};
inline constexpr GUID kPropertiesClass = {0x0c135def, 0x5724, 0x41ad, {0x95, 0xbc, 0xd0, 0x24, 0x0c, 0x84, 0xee, 0x8f}};

// The properties the property handler gives, which mingw-w64's propkey.h
// lacks: FMTID_ImageSummaryInformation and the property numbers of
// System.Image.HorizontalSize (VT_UI4), System.Image.VerticalSize (VT_UI4)
// and System.Image.Dimensions (VT_LPWSTR, "640 x 400"), as the Windows SDK's
// propkey.h has them.
inline constexpr GUID kImageSummaryFormat = {
    0x6444048f, 0x4c8b, 0x11d1, {0x8b, 0x70, 0x08, 0x00, 0x36, 0xb1, 0x1a, 0x03}};
inline constexpr PROPERTYKEY kImageHorizontalSize = {kImageSummaryFormat, 3};
inline constexpr PROPERTYKEY kImageVerticalSize = {kImageSummaryFormat, 4};
inline constexpr PROPERTYKEY kImageDimensions = {kImageSummaryFormat, 13};

}  // namespace vorlane_wic
