// A WIC client of the kind Windows programs are, for the tests of
// vorlane-wic.dll under Wine (tests/windows/wic_test.sh): it asks WIC's
// imaging factory for a decoder or an encoder without naming one, as Paint
// or Photos do, and Explorer's handlers by their class, as the shell does.
//
//   wic_client decode FILE.iif REFERENCE    the IIF file's pixels are the reference picture's
//                                           (any file WIC reads), whole and in rectangles,
//                                           at odd strides
//   wic_client encode PICTURE OUT.iif [pixels]   PICTURE saved through the encoder found for
//                                           ".iif", by WriteSource (or WritePixels)
//   wic_client refuse RESULT FILE [direct|thumbnail]
//                                           opening FILE and copying its pixels fails with
//                                           RESULT (a name such as WINCODEC_ERR_BADHEADER),
//                                           through the factory (or the decoder's class; or
//                                           its thumbnail of 256 fails so)
//   wic_client thumbnail-file FILE SIZE     the thumbnail of FILE: its size and its colours
//   wic_client rules                        the encoder's rules, streams without end, the
//                                           thumbnails and properties of pictures made here,
//                                           the objects' interfaces and lifetimes
//
// Each command prints what it found and, last, the process's peak working
// set; it fails (exit status 1) when a check fails or that peak passes
// IIF_TEST_MAX_MB (256 unless set).
#include <windows.h>
#include <propsys.h>
#include <propvarutil.h>
#include <psapi.h>
#include <thumbcache.h>
#include <wincodec.h>
#include <wincodecsdk.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorlane/iif.hpp"
#include "wic_ids.h"

using Microsoft::WRL::ComPtr;
using namespace vorlane_wic;

namespace {

// Thrown by Check, Ok and Expect at the first broken expectation, so a command stops there and the
// commands need no error returns of their own. wmain catches it, prints the message and exits with
// status 1; on the way out the ComPtr locals of the command are released.
struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Converts in two passes, the first asking for the size in bytes and the second filling the
// string. The text's length is passed explicitly, so no terminating null is counted or stored. An
// empty text returns early because WideCharToMultiByte treats a length of 0 as an error.
std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The names of the results the tests meet; others in hex.
std::string ResultName(HRESULT hr) {
  // Refuse compares these names with the one on the command line, so a result that is to be named
  // there needs a row here or must be given as the hex form below.
  static const std::pair<HRESULT, const char*> kNames[] = {
      {S_OK, "S_OK"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_FAIL, "E_FAIL"},
      {E_POINTER, "E_POINTER"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {S_FALSE, "S_FALSE"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED"},
      {WINCODEC_ERR_BADHEADER, "WINCODEC_ERR_BADHEADER"},
      {WINCODEC_ERR_BADIMAGE, "WINCODEC_ERR_BADIMAGE"},
      {WINCODEC_ERR_STREAMREAD, "WINCODEC_ERR_STREAMREAD"},
      {WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "WINCODEC_ERR_IMAGESIZEOUTOFRANGE"},
      {WINCODEC_ERR_COMPONENTNOTFOUND, "WINCODEC_ERR_COMPONENTNOTFOUND"},
      {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT"},
      {WINCODEC_ERR_UNSUPPORTEDOPERATION, "WINCODEC_ERR_UNSUPPORTEDOPERATION"},
      {WINCODEC_ERR_WRONGSTATE, "WINCODEC_ERR_WRONGSTATE"},
      {WINCODEC_ERR_NOTINITIALIZED, "WINCODEC_ERR_NOTINITIALIZED"},
      {WINCODEC_ERR_CODECTOOMANYSCANLINES, "WINCODEC_ERR_CODECTOOMANYSCANLINES"},
      {WINCODEC_ERR_PALETTEUNAVAILABLE, "WINCODEC_ERR_PALETTEUNAVAILABLE"},
  };
  for (const auto& [value, name] : kNames)
    if (value == hr) return name;
  // Eight lower-case digits with leading zeros: an access-denied result, which has no row above,
  // reads "0x80070005". With the prefix and the null that takes 11 of the 16 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

// The message is put together by the caller before the call, whether or not the condition holds,
// so a call inside a pixel loop pays for its string each time round.
void Check(bool condition, const std::string& what) {
  if (!condition) throw Failed(what);
}
// Any success code passes, S_FALSE included. Where one success code must be told from another, as
// with DllCanUnloadNow's S_OK and S_FALSE, Expect is the one to use.
void Ok(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) throw Failed(what + ": " + ResultName(hr));
}
// Compares the exact result, so a call that fails for another reason than the wanted one fails the
// test too, and so does one that unexpectedly succeeds.
void Expect(HRESULT hr, HRESULT wanted, const std::string& what) {
  if (hr != wanted) throw Failed(what + ": " + ResultName(hr) + ", not " + ResultName(wanted));
}

// COM must be initialised on the thread first, which wmain does before it runs a command. A new
// factory object is made at each call and belongs to the caller's ComPtr.
ComPtr<IWICImagingFactory> Factory() {
  ComPtr<IWICImagingFactory> factory;
  Ok(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
     "CoCreateInstance(CLSID_WICImagingFactory)");
  return factory;
}

// A picture in memory: 24-bit BGR rows from the top, no gaps.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
  // The row is multiplied as size_t, so that large pictures do not overflow an int. In a picture
  // 300 wide, pixel (2, 1) starts at byte 3 * (1 * 300 + 2) = 906. The coordinates must lie inside
  // the picture.
  const std::uint8_t* At(int x, int y) const { return &bgr[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// The source must already be 24bppBGR: the stride and the buffer are worked out at 3 bytes a pixel
// and the format is not asked for. ReadReference makes sure of it by its branches.
Picture CopyAll(IWICBitmapSource* source, const std::string& what) {
  Picture picture;
  UINT width = 0, height = 0;
  Ok(source->GetSize(&width, &height), what + ": GetSize");
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.bgr.resize(3 * static_cast<std::size_t>(width) * height);
  // A null rectangle means the whole picture. The stride is the bare row, so the result has no
  // gaps and can be compared with another Picture's bytes directly.
  Ok(source->CopyPixels(nullptr, 3 * width, static_cast<UINT>(picture.bgr.size()), picture.bgr.data()),
     what + ": CopyPixels");
  return picture;
}

// Any picture WIC reads, as 24bppBGR: the first three bytes of each pixel of
// a 32-bit one, converted by WIC from any other format.
Picture ReadReference(IWICImagingFactory* factory, const std::wstring& path) {
  const std::string what = Utf8(path);
  ComPtr<IWICBitmapDecoder> decoder;
  Ok(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder),
     what + ": CreateDecoderFromFilename");
  ComPtr<IWICBitmapFrameDecode> frame;
  Ok(decoder->GetFrame(0, &frame), what + ": GetFrame");
  WICPixelFormatGUID format;
  Ok(frame->GetPixelFormat(&format), what + ": GetPixelFormat");
  // Already in the layout of Picture, so the pixels are copied without a conversion.
  if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return CopyAll(frame.Get(), what);
  // These two are read at 4 bytes a pixel and cut down by hand, so the colours stay exactly as
  // stored, without alpha having a say in them. Pixel 1, at bytes 4 to 6 of the copy, goes to
  // bytes 3 to 5 of the picture.
  if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGR) || IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    UINT width = 0, height = 0;
    Ok(frame->GetSize(&width, &height), what + ": GetSize");
    std::vector<std::uint8_t> bgrx(4 * static_cast<std::size_t>(width) * height);
    Ok(frame->CopyPixels(nullptr, 4 * width, static_cast<UINT>(bgrx.size()), bgrx.data()), what + ": CopyPixels");
    Picture picture{static_cast<int>(width), static_cast<int>(height), {}};
    picture.bgr.resize(3 * static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
      std::memcpy(&picture.bgr[3 * i], &bgrx[4 * i], 3);
    return picture;
  }
  // Formats other than the three above, palettes and grey among them, go through WIC's own
  // converter, and its result is then read like a 24-bit picture.
  ComPtr<IWICBitmapSource> converted;
  Ok(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame.Get(), &converted), what + ": WICConvertBitmapSource");
  return CopyAll(converted.Get(), what);
}

// IIF bytes of `picture`, made by the codec itself (not through WIC).
std::vector<std::uint8_t> Encode(const Picture& picture) {
  // The view points into the picture's own bytes, so they must stay put during the call. Because
  // these files come straight from the codec, a test that reads one through WIC does not depend on
  // the WIC encoder being right.
  vorlane::Codec codec;
  std::vector<std::uint8_t> file;
  const vorlane::PixelView view{picture.bgr.data(), picture.width, picture.height,
                                3 * static_cast<std::ptrdiff_t>(picture.width), vorlane::ChannelOrder::kBgr};
  Check(codec.Encode(view, file) == vorlane::Error::kNone, "encoding a test picture: " + codec.LastMessage());
  return file;
}

// ---- streams --------------------------------------------------------------------------

// An IStream over bytes in memory, then (where endless) zeros without end: it
// has no size to tell (Stat fails) and cannot seek from its end. It counts
// how far into it anything was read.
class TestStream final : public IStream {
 public:
  TestStream(std::vector<std::uint8_t> bytes, bool endless) : m_bytes(std::move(bytes)), m_endless(endless) {}
  // The highest position at which a Read ended. Seeking back does not lower it and a seek alone
  // does not raise it, so a test can compare it with the size of the header or of the file to see
  // whether a reader went too far.
  ULONGLONG FarthestRead() const { return m_farthest; }

  // The three interfaces form one line of inheritance, so the same pointer serves for each of them
  // and the object has a single identity.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream)) {
      *out = static_cast<IStream*>(this);
      // The pointer handed out is a reference of its own, which the caller gives back with
      // Release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  // The object deletes itself with its last reference, so it must come from new; the private
  // destructor keeps it from being made on the stack or deleted from outside.
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the member no longer exists after the delete.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }
  // Takes the stored bytes first and then either fills up with zeros or stops. With 20 bytes
  // stored, position 16 and a request for 8, an ending stream gives 4 bytes, a count of 4 and
  // S_FALSE; an endless one gives the 4 bytes and 4 zeros, and S_OK.
  STDMETHODIMP Read(void* out, ULONG size, ULONG* read) override {
    ULONG done = 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (done < size) {
      if (m_position < m_bytes.size()) {
        // The smaller value is found in 64 bits before it is narrowed. It is no more than what is
        // left of the request, which is a ULONG, so the cast loses nothing.
        const ULONG piece = static_cast<ULONG>(std::min<ULONGLONG>(size - done, m_bytes.size() - m_position));
        std::memcpy(bytes + done, m_bytes.data() + m_position, piece);
        done += piece;
        m_position += piece;
      } else if (m_endless) {
        // The rest of the request is met in one go, which ends the loop. The position still moves
        // on, so FarthestRead shows a reader that strays into the zeros.
        std::memset(bytes + done, 0, size - done);
        m_position += size - done;
        done = size;
      } else {
        break;
      }
    }
    m_farthest = std::max(m_farthest, m_position);
    // The caller may pass null for the count; a short read then shows in S_FALSE alone.
    if (read) *read = done;
    return done == size ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  // Works out a base for the origin, then adds the move. An endless stream has no end to count
  // from, so STREAM_SEEK_END falls through to the refusal there, as an unknown origin does.
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR)
      base = static_cast<LONGLONG>(m_position);
    else if (origin == STREAM_SEEK_END && !m_endless)
      base = static_cast<LONGLONG>(m_bytes.size());
    else if (origin != STREAM_SEEK_SET)
      return STG_E_INVALIDFUNCTION;
    // A target before the start is refused before the position is touched, so a failed seek leaves
    // the stream where it was. A target past the stored bytes is accepted; a Read there gives
    // zeros or nothing.
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(base + move.QuadPart);
    if (position) position->QuadPart = m_position;
    return S_OK;
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    // Without a size, a reader has to take its bounds from the file's header, which is what the
    // tests on endless streams are about.
    if (m_endless) return STG_E_INVALIDFUNCTION;
    *stat = {};
    stat->type = STGTY_STREAM;
    // A stream that ends tells its true size, so a reader can see that a cut file is shorter than
    // its header says before reading the payload.
    stat->cbSize.QuadPart = m_bytes.size();
    return S_OK;
  }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~TestStream() = default;
  // Starts at 1 for the creator's own reference, which MakeStream hands to its ComPtr.
  ULONG m_references = 1;
  std::vector<std::uint8_t> m_bytes;
  bool m_endless;
  ULONGLONG m_position = 0;
  ULONGLONG m_farthest = 0;
};

ComPtr<TestStream> MakeStream(std::vector<std::uint8_t> bytes, bool endless) {
  ComPtr<TestStream> stream;
  // Attach takes over the reference the object was born with. Assigning the pointer would add a
  // second one, and the stream would then never be deleted.
  stream.Attach(new TestStream(std::move(bytes), endless));
  return stream;
}

ComPtr<IWICStream> FileStream(IWICImagingFactory* factory, const std::wstring& path, DWORD access) {
  ComPtr<IWICStream> stream;
  // Failures here are thrown, not returned. A refusal test by "direct" or "thumbnail" on a file
  // that cannot be opened therefore stops with this message and never gets to compare a result.
  Ok(factory->CreateStream(&stream), "CreateStream");
  Ok(stream->InitializeFromFilename(path.c_str(), access), Utf8(path) + ": InitializeFromFilename");
  return stream;
}

// ---- decode ---------------------------------------------------------------------------

// The pixels of `rect` of `frame` at `stride`, in a buffer with guard bytes
// around and between the rows, checked against `picture`: the pixels equal,
// the guard bytes untouched.
void CheckRectangle(IWICBitmapSource* frame, const Picture& picture, const WICRect& rect, UINT stride,
                    const std::string& what) {
  // The row's bytes that carry pixels; what the stride has beyond them is gap.
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(rect.Width);
  // The last row needs no gap after it. A rectangle of 10 x 3 at stride 35 takes 35 * 2 + 30 = 100
  // bytes, not 105. The height must be at least 1.
  const std::size_t size = static_cast<std::size_t>(stride) * (rect.Height - 1) + rowBytes;
  constexpr std::uint8_t kGuard = 0xA5;
  // The first 32 bytes and the last 32 are margins that the copy must leave alone, and the gaps
  // between the rows start with the same value.
  std::vector<std::uint8_t> buffer(size + 64, kGuard);
  const std::string where = what + " rectangle " + std::to_string(rect.X) + "," + std::to_string(rect.Y) + " " +
                            std::to_string(rect.Width) + "x" + std::to_string(rect.Height) + " stride " +
                            std::to_string(stride);
  // The size given is the least that holds the rectangle, so a decoder that asked for the full
  // stride times the height would fail here.
  Ok(frame->CopyPixels(&rect, stride, static_cast<UINT>(size), buffer.data() + 32), where);
  for (int y = 0; y < rect.Height; ++y) {
    const std::uint8_t* row = buffer.data() + 32 + static_cast<std::size_t>(y) * stride;
    Check(std::memcmp(row, picture.At(rect.X, rect.Y + y), rowBytes) == 0,
          where + ": row " + std::to_string(y) + " differs from the reference");
    // The last row is left out because what follows it is the margin, which the loop below looks
    // at.
    if (y + 1 < rect.Height)
      for (std::size_t i = rowBytes; i < stride; ++i) Check(row[i] == kGuard, where + ": written between rows");
  }
  for (int i = 0; i < 32; ++i)
    Check(buffer[i] == kGuard && buffer[32 + size + i] == kGuard, where + ": written outside the buffer");
}

// Loads the reference by whatever decoder WIC has for it, opens the IIF file as a program would,
// and checks what the decoder says of itself before its pixels. The bad requests and
// QueryCapability come last. The picture must have at least one pixel each way, since the
// rectangles are drawn modulo its sides.
int Decode(const std::wstring& iif, const std::wstring& reference) {
  ComPtr<IWICImagingFactory> factory = Factory();
  const Picture want = ReadReference(factory.Get(), reference);
  const std::string what = Utf8(iif);

  ComPtr<IWICBitmapDecoder> decoder;
  Ok(factory->CreateDecoderFromFilename(iif.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder),
     what + ": CreateDecoderFromFilename");
  GUID container;
  Ok(decoder->GetContainerFormat(&container), "GetContainerFormat");
  // The factory chooses the decoder by the file's content, so this shows that the one chosen is
  // the one under test. Without it, the checks below could be about another decoder.
  Check(IsEqualGUID(container, kContainerFormat), what + ": opened by a decoder of another container format");
  ComPtr<IWICBitmapDecoderInfo> info;
  Ok(decoder->GetDecoderInfo(&info), "GetDecoderInfo");
  CLSID clsid;
  Ok(info->GetCLSID(&clsid), "GetCLSID");
  Check(IsEqualCLSID(clsid, kDecoderClass), "the decoder's info names another class");
  wchar_t text[64];
  UINT length = 0;
  Ok(info->GetMimeTypes(64, text, &length), "GetMimeTypes");
  Check(std::wstring(text) == L"image/x-iif", "MIME types " + Utf8(text));
  Ok(info->GetFileExtensions(64, text, &length), "GetFileExtensions");
  Check(std::wstring(text) == L".iif", "file extensions " + Utf8(text));
  UINT frames = 0;
  Ok(decoder->GetFrameCount(&frames), "GetFrameCount");
  Check(frames == 1, what + ": " + std::to_string(frames) + " frames");
  ComPtr<IWICBitmapFrameDecode> frame;
  // An index one past the last frame must be refused; the same pointer is then filled by the valid
  // call.
  Expect(decoder->GetFrame(1, &frame), E_INVALIDARG, "GetFrame(1)");
  Ok(decoder->GetFrame(0, &frame), "GetFrame(0)");
  UINT width = 0, height = 0;
  Ok(frame->GetSize(&width, &height), "GetSize");
  // This has to come before the copies: the rectangles are made from the reference's size and
  // index its pixels.
  Check(static_cast<int>(width) == want.width && static_cast<int>(height) == want.height,
        what + ": " + std::to_string(width) + " x " + std::to_string(height) + ", the reference " +
            std::to_string(want.width) + " x " + std::to_string(want.height));
  WICPixelFormatGUID format;
  Ok(frame->GetPixelFormat(&format), "GetPixelFormat");
  Check(IsEqualGUID(format, GUID_WICPixelFormat24bppBGR), "the pixel format is not 24bppBGR");

  const int w = want.width, h = want.height;
  // The bytes of a row without a gap, 900 for a width of 300. The first rectangle below would then
  // be 150 pixels wide at x = 100, with a stride of 3 * 150 + 5 = 455.
  const UINT tight = 3 * static_cast<UINT>(w);
  // The first copy, which decodes the picture, is of a rectangle inside it.
  std::vector<std::pair<WICRect, UINT>> copies = {
      {{w / 3, h / 3, std::max(1, w / 2), std::max(1, h / 2)}, 3 * static_cast<UINT>(std::max(1, w / 2)) + 5},
      {{0, 0, w, h}, tight},
      {{0, 0, w, h}, tight + 1},
      {{0, 0, w, h}, tight + 7},
      {{0, 0, 1, 1}, 3},
      {{w - 1, h - 1, 1, 1}, 5},
      {{w - 1, 0, 1, h}, 7},
      {{0, h - 1, w, 1}, tight + 3},
  };
  // The seed comes from the picture's size, so a failure comes back with the same rectangles on
  // the next run: 300 x 200 gives the seed 39500.
  std::mt19937 random(static_cast<unsigned>(w * 131 + h));
  for (int i = 0; i < 12; ++i) {
    const int x = static_cast<int>(random() % w), y = static_cast<int>(random() % h);
    // The sides are drawn from what is left beyond the corner, so the rectangle stays inside: with
    // w = 300 and x = 299 the width can only be 1.
    const int rw = 1 + static_cast<int>(random() % (w - x)), rh = 1 + static_cast<int>(random() % (h - y));
    // The gap is 0 to 8 bytes, so tight rows and odd strides both can come up.
    copies.push_back({{x, y, rw, rh}, 3 * static_cast<UINT>(rw) + static_cast<UINT>(random() % 9)});
  }
  // The copies share one frame, so a copy that disturbed the decoded picture would show in one
  // that comes after it.
  for (const auto& [rect, stride] : copies) CheckRectangle(frame.Get(), want, rect, stride, what);
  // The whole frame with no rectangle named.
  std::vector<std::uint8_t> all(3 * static_cast<std::size_t>(w) * h);
  Ok(frame->CopyPixels(nullptr, tight, static_cast<UINT>(all.size()), all.data()), "CopyPixels(null rectangle)");
  Check(all == want.bgr, what + ": the whole frame differs from the reference");

  // What a caller may not ask for.
  std::vector<std::uint8_t> buffer(all.size() + 16);
  // The buffer is 16 bytes larger than the picture needs, so that in the calls below the argument
  // named in the message is the one reason to refuse.
  const UINT size = static_cast<UINT>(buffer.size());
  // The first has the picture's full width but starts at column 1, so it ends one pixel too far
  // right. The last starts at row h, the first row that does not exist.
  const WICRect past{1, 0, w, h}, negative{-1, 0, 1, 1}, below{0, h, 1, 1};
  Expect(frame->CopyPixels(&past, tight, size, buffer.data()), E_INVALIDARG, "a rectangle past the right edge");
  Expect(frame->CopyPixels(&negative, tight, size, buffer.data()), E_INVALIDARG, "a rectangle left of the picture");
  Expect(frame->CopyPixels(&below, tight, size, buffer.data()), E_INVALIDARG, "a rectangle below the picture");
  Expect(frame->CopyPixels(nullptr, tight - 1, size, buffer.data()), E_INVALIDARG, "a stride short of a row");
  Expect(frame->CopyPixels(nullptr, tight, static_cast<UINT>(all.size() - 1), buffer.data()), E_INVALIDARG,
         "a buffer a byte short");
  Expect(frame->CopyPixels(nullptr, tight, size, nullptr), E_INVALIDARG, "no buffer");
  ComPtr<IWICPalette> palette;
  Ok(factory->CreatePalette(&palette), "CreatePalette");
  Expect(frame->CopyPalette(palette.Get()), WINCODEC_ERR_PALETTEUNAVAILABLE, "CopyPalette");

  // QueryCapability from the header, leaving the stream where it was.
  ComPtr<IWICBitmapDecoder> direct;
  // QueryCapability is asked of a new decoder that has not been given a stream yet, not of the one
  // that opened the file above.
  Ok(CoCreateInstance(kDecoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&direct)), "the decoder by its class");
  ComPtr<IWICStream> stream = FileStream(factory.Get(), iif, GENERIC_READ);
  LARGE_INTEGER three;
  // A position other than 0 tells a decoder that puts the stream back where it was from one that
  // merely rewinds it. The right answer is still expected from here, so the header cannot be read
  // from the current position.
  three.QuadPart = 3;
  Ok(stream->Seek(three, STREAM_SEEK_SET, nullptr), "Seek");
  DWORD capability = 0;
  Ok(direct->QueryCapability(stream.Get(), &capability), "QueryCapability");
  // Compared as a whole, so a further flag, such as one for thumbnails, fails as a missing one
  // does.
  Check(capability == (WICBitmapDecoderCapabilitySameEncoder | WICBitmapDecoderCapabilityCanDecodeAllImages),
        "QueryCapability gave " + std::to_string(capability));
  ULARGE_INTEGER position;
  // A move of 0 from the current position changes nothing and reports where the stream stands.
  Ok(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), "Seek");
  Check(position.QuadPart == 3, "QueryCapability moved the stream");

  std::printf("%s: %d x %d, %zu rectangles and the whole frame: the reference's pixels\n", what.c_str(), w, h,
              copies.size());
  return 0;
}

// ---- encode ---------------------------------------------------------------------------

// The encoder's container format, found as a program that saves by the file
// name's extension finds it: among the encoders, the one for ".iif".
GUID ContainerForExtension(IWICImagingFactory* factory, const std::wstring& extension) {
  ComPtr<IWICComponentFactory> components;
  Ok(factory->QueryInterface(IID_PPV_ARGS(&components)), "IWICComponentFactory");
  ComPtr<IEnumUnknown> encoders;
  Ok(components->CreateComponentEnumerator(WICEncoder, WICComponentEnumerateDefault, &encoders),
     "CreateComponentEnumerator(WICEncoder)");
  // The matches are counted, not just the first taken, so that two encoders claiming the extension
  // fail the check at the end as none does.
  int found = 0;
  GUID container{};
  ComPtr<IUnknown> item;
  ULONG fetched = 0;
  // Next gives S_FALSE at the end of the list, which ends the loop. Taking the address of the
  // ComPtr releases the item of the round before.
  while (encoders->Next(1, &item, &fetched) == S_OK) {
    ComPtr<IWICBitmapEncoderInfo> info;
    Ok(item.As(&info), "IWICBitmapEncoderInfo");
    UINT length = 0;
    // The first call asks for the length alone, and the second fills a string of that length.
    Ok(info->GetFileExtensions(0, nullptr, &length), "GetFileExtensions");
    std::wstring extensions(length, L'\0');
    Ok(info->GetFileExtensions(length, extensions.data(), &length), "GetFileExtensions");
    // The length has room for the terminating null, so the string is cut back to the text before
    // it is split.
    extensions.resize(wcslen(extensions.c_str()));
    // Splits the list at its commas. In ".jpeg,.jpg" the pieces start at 0 and 6, and the next
    // start, 11, is past the length of 10 and ends the loop. An empty list gives one empty piece,
    // which matches no extension.
    for (std::size_t at = 0; at <= extensions.size();) {
      std::size_t end = extensions.find(L',', at);
      if (end == std::wstring::npos) end = extensions.size();
      // The whole piece is compared, letter case aside, so a longer extension that merely begins
      // the same does not count.
      if (_wcsicmp(extensions.substr(at, end - at).c_str(), extension.c_str()) == 0) {
        Ok(info->GetContainerFormat(&container), "GetContainerFormat");
        ++found;
      }
      at = end + 1;
    }
  }
  Check(found == 1, std::to_string(found) + " encoders for " + Utf8(extension));
  return container;
}

// The calls follow the order WIC asks for: stream to encoder, new frame, frame initialised,
// pixels, then the two commits. Nothing is read back here; the output can be checked by the decode
// command.
int EncodeFile(const std::wstring& source, const std::wstring& output, bool byPixels) {
  ComPtr<IWICImagingFactory> factory = Factory();
  ComPtr<IWICBitmapDecoder> decoder;
  Ok(factory->CreateDecoderFromFilename(source.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                        &decoder),
     Utf8(source) + ": CreateDecoderFromFilename");
  ComPtr<IWICBitmapFrameDecode> picture;
  Ok(decoder->GetFrame(0, &picture), "GetFrame");

  const GUID container = ContainerForExtension(factory.Get(), L".iif");
  Check(IsEqualGUID(container, kContainerFormat), "the encoder for .iif has another container format");
  ComPtr<IWICBitmapEncoder> encoder;
  Ok(factory->CreateEncoder(container, nullptr, &encoder), "CreateEncoder");
  ComPtr<IWICStream> stream = FileStream(factory.Get(), output, GENERIC_WRITE);
  Ok(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "IWICBitmapEncoder::Initialize");
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  Ok(encoder->CreateNewFrame(&frame, &options), "CreateNewFrame");
  Ok(frame->Initialize(options.Get()), "IWICBitmapFrameEncode::Initialize");
  WICPixelFormatGUID format;
  Ok(picture->GetPixelFormat(&format), "GetPixelFormat");
  if (!byPixels) {
    // The size and the pixel format are not set on this way, so the frame has to take both from
    // the source.
    Ok(frame->WriteSource(picture.Get(), nullptr), "WriteSource");
  } else {
    // The picture's rows at an odd stride, seven at a time.
    UINT width = 0, height = 0;
    Ok(picture->GetSize(&width, &height), "GetSize");
    Ok(frame->SetSize(width, height), "SetSize");
    // SetPixelFormat may overwrite its argument with the format it will really take, so it gets a
    // copy, and the original is left to compare it with.
    WICPixelFormatGUID asked = format;
    Ok(frame->SetPixelFormat(&asked), "SetPixelFormat");
    Check(IsEqualGUID(asked, format), "the frame does not take the picture's pixel format");
    // A format the frame accepted unchanged and that is not 24-bit is counted at 4 bytes a pixel,
    // as the 32-bit ones are.
    const UINT bytes = IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) ? 3 : 4;
    const UINT stride = bytes * width + 3;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * height);
    Ok(picture->CopyPixels(nullptr, stride, static_cast<UINT>(rows.size()), rows.data()), "CopyPixels");
    // A height of 20 goes in as 7, 7 and 6 rows, so the frame must carry on where the last call
    // stopped, also at a row that is no multiple of 8.
    for (UINT y = 0; y < height; y += 7) {
      const UINT lines = std::min<UINT>(7, height - y);
      // The size leaves out the gap after the last row handed over: 7 rows of 10 pixels at 24 bits
      // and stride 33 are 33 * 6 + 30 = 228 bytes.
      Ok(frame->WritePixels(lines, stride, stride * (lines - 1) + bytes * width, rows.data() + std::size_t{y} * stride),
         "WritePixels");
    }
  }
  // The frame is committed before its encoder; EncoderRules shows that the other order is refused.
  Ok(frame->Commit(), "IWICBitmapFrameEncode::Commit");
  Ok(encoder->Commit(), "IWICBitmapEncoder::Commit");
  std::printf("%s -> %s through the encoder for .iif (%s)\n", Utf8(source).c_str(), Utf8(output).c_str(),
              byPixels ? "WritePixels" : "WriteSource");
  return 0;
}

// ---- refusals -------------------------------------------------------------------------

struct Thumbnail;
HRESULT MakeThumbnail(IStream* stream, UINT size, Thumbnail& out);

// Opens `path` and copies its pixels, to the first failure: its result.
HRESULT OpenAndCopy(IWICImagingFactory* factory, const std::wstring& path, bool direct) {
  // Failures of the decoder are returned, not thrown, because here they are what the caller wants
  // to look at. If nothing fails, the result is that of the copy.
  ComPtr<IWICBitmapDecoder> decoder;
  HRESULT hr;
  // The direct way skips the factory's matching of patterns, so a file that the factory would not
  // offer to the decoder still reaches it. EndlessStreams shows the difference: zeros give
  // WINCODEC_ERR_COMPONENTNOTFOUND one way and WINCODEC_ERR_BADHEADER the other.
  if (direct) {
    hr = CoCreateInstance(kDecoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder));
    if (FAILED(hr)) return hr;
    ComPtr<IWICStream> stream = FileStream(factory, path, GENERIC_READ);
    hr = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
  } else {
    hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                            &decoder);
  }
  if (FAILED(hr)) return hr;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(hr = decoder->GetFrame(0, &frame))) return hr;
  UINT width = 0, height = 0;
  if (FAILED(hr = frame->GetSize(&width, &height))) return hr;
  std::vector<std::uint8_t> pixels(3 * std::size_t{width} * height);
  // The pixels themselves are dropped. The copy is made because a damaged payload may come to
  // light only when it is decoded.
  return frame->CopyPixels(nullptr, 3 * width, static_cast<UINT>(pixels.size()), pixels.data());
}

HRESULT ThumbnailOf(IWICImagingFactory* factory, const std::wstring& path);

int Refuse(const std::string& wanted, const std::wstring& path, const std::wstring& way) {
  ComPtr<IWICImagingFactory> factory = Factory();
  const HRESULT hr =
      way == L"thumbnail" ? ThumbnailOf(factory.Get(), path) : OpenAndCopy(factory.Get(), path, way == L"direct");
  const char* how = way == L"thumbnail" ? "its thumbnail"
                    : way == L"direct"  ? "the decoder by its class"
                                        : "the factory";
  // Printed before the check, so the result actually met is in the output when it is not the
  // wanted one.
  std::printf("%s (%s): %s\n", Utf8(path).c_str(), how, ResultName(hr).c_str());
  Check(ResultName(hr) == wanted, "wanted " + wanted);
  return 0;
}

// ---- thumbnails and properties ---------------------------------------------------------

struct Thumbnail {
  // A copy of the bitmap's pixels, which outlives the bitmap; MakeThumbnail fills it, and only
  // when it succeeds.
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgrx;  // rows from the top
  const std::uint8_t* At(int x, int y) const { return &bgrx[4 * (static_cast<std::size_t>(y) * width + x)]; }
};

// Failures to create the provider, to give it the stream or to make the thumbnail are returned, so
// that callers can expect a certain one. Anything wrong with a thumbnail that was made is thrown.
HRESULT MakeThumbnail(IStream* stream, UINT size, Thumbnail& out) {
  ComPtr<IInitializeWithStream> init;
  HRESULT hr = CoCreateInstance(kThumbnailClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&init));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = init->Initialize(stream, STGM_READ))) return hr;
  ComPtr<IThumbnailProvider> provider;
  Ok(init.As(&provider), "IThumbnailProvider");
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  if (FAILED(hr = provider->GetThumbnail(size, &bitmap, &alpha))) {
    // The pointer was null before the call, so this shows that a failing provider leaves nothing
    // behind that the caller would have to delete.
    Check(bitmap == nullptr, "a failed GetThumbnail gave a bitmap");
    return hr;
  }
  Check(alpha == WTSAT_RGB, "the thumbnail's alpha type is not WTSAT_RGB");
  DIBSECTION dib{};
  // For a DIB section GetObjectW fills the whole structure and returns its size; for another
  // bitmap it returns the size of the smaller BITMAP.
  Check(GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib, "the thumbnail is not a DIB section");
  // (Its rows' order is seen in the pictures' tiles.)
  Check(dib.dsBm.bmBitsPixel == 32 && dib.dsBm.bmBits, "the thumbnail is not a 32-bit DIB section");
  out.width = dib.dsBm.bmWidth;
  out.height = dib.dsBm.bmHeight;
  const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
  // Rows of 4-byte pixels need no padding, so the bits are one block of 4 * width * height bytes.
  // They belong to the bitmap and must be copied before it is deleted.
  out.bgrx.assign(bits, bits + 4 * static_cast<std::size_t>(out.width) * out.height);
  DeleteObject(bitmap);
  return S_OK;
}

// A picture of `across` x `down` tiles of one colour each.
Picture Tiles(int width, int height, int across, int down) {
  Picture picture{width, height, std::vector<std::uint8_t>(3 * static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Tiles are numbered row by row. In 300 x 200 pixels with 3 x 2 tiles, pixel (150, 120) is
      // in tile row 120 * 2 / 200 = 1 and column 150 * 3 / 300 = 1, so in tile 1 * 3 + 1 = 4.
      const int tile = (y * down / height) * across + x * across / width;
      std::uint8_t* p = &picture.bgr[3 * (static_cast<std::size_t>(y) * width + x)];
      // Tile 4 gets blue 170, green 135 and red 20. Larger numbers wrap round in a byte: tile 7
      // gets blue 290 - 256 = 34. Tiles side by side differ in the three colours, so a box that
      // takes pixels from the wrong one shows.
      p[0] = static_cast<std::uint8_t>(40 * tile + 10);
      p[1] = static_cast<std::uint8_t>(255 - 30 * tile);
      p[2] = static_cast<std::uint8_t>(tile % 2 ? 200 : 20);
    }
  return picture;
}

// The thumbnail of a picture of tiles: `width` x `height` pixels, each pixel
// whose box (the picture's pixels that fall into it) lies in one tile of that
// tile's colour, each other one between its tiles' colours.
void CheckTileThumbnail(const Picture& picture, int across, int down, UINT size, int width, int height) {
  // Works out for itself which source pixels belong to each thumbnail pixel and compares the
  // result with their tiles' colours, without repeating the provider's averaging.
  const std::string what = "thumbnail " + std::to_string(size) + " of " + std::to_string(picture.width) + " x " +
                           std::to_string(picture.height);
  ComPtr<TestStream> stream = MakeStream(Encode(picture), false);
  Thumbnail thumbnail;
  Ok(MakeThumbnail(stream.Get(), size, thumbnail), what);
  Check(thumbnail.width == width && thumbnail.height == height,
        what + ": " + std::to_string(thumbnail.width) + " x " + std::to_string(thumbnail.height) + ", not " +
            std::to_string(width) + " x " + std::to_string(height));
  // The first source pixel of a box: index * side / outSide, rounded up. From 1001 pixels to 96,
  // box 1 starts at (1001 + 95) / 96 = 11, so box 0 is pixels 0 to 10. Done in 64 bits to keep the
  // product exact.
  auto first = [](std::int64_t index, std::int64_t side, std::int64_t outSide) {
    return (index * side + outSide - 1) / outSide;
  };
  int exact = 0;
  for (int ty = 0; ty < height; ++ty)
    for (int tx = 0; tx < width; ++tx) {
      // A box ends one pixel before the next begins, so boxes neither overlap nor leave gaps. From
      // 300 to 30 pixels, column 4 covers 40 to 49.
      const int x0 = static_cast<int>(first(tx, picture.width, width)),
                x1 = static_cast<int>(first(tx + 1, picture.width, width)) - 1;
      const int y0 = static_cast<int>(first(ty, picture.height, height)),
                y1 = static_cast<int>(first(ty + 1, picture.height, height)) - 1;
      const std::uint8_t* got = thumbnail.At(tx, ty);
      Check(got[3] == 255, what + ": a pixel whose fourth byte is not 255");
      // A box is smaller than a tile: its corners' tiles are all it covers.
      const std::uint8_t* a = picture.At(x0, y0);
      const std::uint8_t* corners[] = {a, picture.At(x1, y0), picture.At(x0, y1), picture.At(x1, y1)};
      // A mean cannot leave the range of what it is taken from, so the lowest and highest corner
      // bound the result in each colour without the exact mix being known.
      for (int c = 0; c < 3; ++c) {
        std::uint8_t low = 255, high = 0;
        for (const std::uint8_t* corner : corners) {
          low = std::min(low, corner[c]);
          high = std::max(high, corner[c]);
        }
        Check(got[c] >= low && got[c] <= high,
              what + ": pixel " + std::to_string(tx) + "," + std::to_string(ty) + " outside its tiles' colours");
      }
      // Both ends in the same tile, across and down, mean that the box has one colour. Its mean is
      // that colour exactly, so no rounding error is allowed for.
      if (x0 * across / picture.width == x1 * across / picture.width &&
          y0 * down / picture.height == y1 * down / picture.height) {
        Check(std::memcmp(got, a, 3) == 0, what + ": pixel " + std::to_string(tx) + "," + std::to_string(ty) +
                                               " is not its tile's colour");
        ++exact;
      }
    }
  // Keeps the test from passing on the loose bounds alone: for a thumbnail of 30 x 20, more than
  // 300 of the 600 pixels must have been compared exactly.
  Check(exact > width * height / 2, what + ": too few pixels inside one tile to tell");
  std::printf("%s: %d x %d, every pixel its tiles' colour\n", what.c_str(), width, height);
}

void Thumbnails() {
  // Boxes of 10 x 10 inside the tiles; a tall picture; one wider than a band
  // of the codec, so that bands are parts of a row of blocks; one of several
  // bands whose boxes straddle the tiles.
  CheckTileThumbnail(Tiles(300, 200, 3, 2), 3, 2, 30, 30, 20);
  // The longer side becomes the size asked for and the other follows in proportion: 1000 to 100 is
  // a tenth, so 200 becomes 20.
  CheckTileThumbnail(Tiles(200, 1000, 1, 5), 1, 5, 100, 20, 100);
  // In proportion the height would be 16 * 700 / 70000 = 0.16, but a thumbnail keeps at least one
  // row.
  CheckTileThumbnail(Tiles(70000, 16, 7, 1), 7, 1, 700, 700, 1);
  // 2000 * 256 / 3000 is 170.67 and becomes 171, so the shorter side is rounded to the nearest
  // pixel, not cut off.
  CheckTileThumbnail(Tiles(3000, 2000, 3, 2), 3, 2, 256, 256, 171);
  CheckTileThumbnail(Tiles(1001, 999, 7, 3), 7, 3, 96, 96, 96);

  // A box filter, not a pick: a checkerboard of black and white pixels
  // halved is grey; a picture smaller than the size asked is not enlarged,
  // and keeps its pixels.
  Picture checkers{64, 64, std::vector<std::uint8_t>(3 * 64 * 64)};
  // The colour follows from whether column plus row is odd, so a box of 2 x 2 has two black and
  // two white pixels wherever it lies.
  for (int i = 0; i < 64 * 64; ++i) std::memset(&checkers.bgr[3 * i], ((i % 64) + (i / 64)) % 2 ? 255 : 0, 3);
  Thumbnail grey;
  Ok(MakeThumbnail(MakeStream(Encode(checkers), false).Get(), 32, grey), "thumbnail of a checkerboard");
  Check(grey.width == 32 && grey.height == 32, "the checkerboard's thumbnail is not 32 x 32");
  // The mean of 0, 0, 255 and 255 is 127.5, so 128 also fixes that halves are rounded up. Taking
  // one pixel of the box would give 0 or 255.
  for (int i = 0; i < 32 * 32; ++i)
    Check(grey.bgrx[4 * i] == 128 && grey.bgrx[4 * i + 1] == 128 && grey.bgrx[4 * i + 2] == 128,
          "the checkerboard's thumbnail is not grey 128 throughout");
  Picture noise{40, 30, std::vector<std::uint8_t>(3 * 40 * 30)};
  // A fixed seed makes the same noise at each run. In noise, a pixel that was moved or mixed with
  // its neighbours would hardly go unnoticed.
  std::mt19937 random(7);
  for (auto& byte : noise.bgr) byte = static_cast<std::uint8_t>(random());
  Thumbnail same;
  Ok(MakeThumbnail(MakeStream(Encode(noise), false).Get(), 256, same), "thumbnail of a small picture");
  Check(same.width == 40 && same.height == 30, "a 40 x 30 picture's thumbnail of 256 is not 40 x 30");
  for (int i = 0; i < 40 * 30; ++i)
    Check(std::memcmp(&same.bgrx[4 * i], &noise.bgr[3 * i], 3) == 0, "a small picture's thumbnail is not its pixels");
  std::printf("thumbnails: a checkerboard halved is grey 128; a 40 x 30 picture keeps its size and pixels\n");

  // Refused: a file cut short, a block past the payload (mode 1, count 255:
  // a raw block, in a payload of 2 bytes), an empty picture, a stream given
  // twice, a size of 0.
  std::vector<std::uint8_t> cut = Encode(Tiles(64, 64, 2, 2));
  cut.resize(cut.size() / 2);
  Thumbnail none;
  Expect(MakeThumbnail(MakeStream(cut, false).Get(), 32, none), WINCODEC_ERR_BADIMAGE, "the thumbnail of a cut file");
  std::vector<std::uint8_t> damaged = Encode(Picture{16, 16, std::vector<std::uint8_t>(3 * 16 * 16, 1)});
  damaged.resize(vorlane::kHeaderSize);
  // The first four bytes are the payload size, 2, as a little-endian word for offset 12 of the
  // header; the last two are the payload itself.
  const std::uint8_t payload[] = {2, 0, 0, 0, 1, 255};
  std::memcpy(&damaged[12], payload, 4);
  damaged.insert(damaged.end(), payload + 4, payload + 6);
  Expect(MakeThumbnail(MakeStream(damaged, false).Get(), 32, none), WINCODEC_ERR_BADIMAGE,
         "the thumbnail of a block past the payload");
  // The codec itself writes a file for a picture without pixels, which Encode checks, so the
  // refusal comes from the thumbnail provider.
  std::vector<std::uint8_t> empty = Encode(Picture{0, 5, {}});
  Expect(MakeThumbnail(MakeStream(empty, false).Get(), 32, none), WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
         "the thumbnail of an empty picture");
  ComPtr<IInitializeWithStream> init;
  Ok(CoCreateInstance(kThumbnailClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&init)), "the thumbnail provider");
  ComPtr<IThumbnailProvider> provider;
  Ok(init.As(&provider), "IThumbnailProvider");
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha;
  // Asked before Initialize. The exact failure is left open here; what counts is that it fails and
  // that no bitmap is given.
  Check(FAILED(provider->GetThumbnail(32, &bitmap, &alpha)) && !bitmap, "a thumbnail without a stream");
  ComPtr<TestStream> stream = MakeStream(Encode(noise), false);
  Ok(init->Initialize(stream.Get(), STGM_READ), "Initialize");
  Check(FAILED(init->Initialize(stream.Get(), STGM_READ)), "a second Initialize was taken");
  // The provider has its stream by now, so the size is the one thing wrong with this call.
  Expect(provider->GetThumbnail(0, &bitmap, &alpha), E_INVALIDARG, "a thumbnail of size 0");
  // What the object is: the provider and the initializer, nothing else.
  ComPtr<IPropertyStore> not_a_store;
  Expect(init.As(&not_a_store), E_NOINTERFACE, "the thumbnail provider asked for IPropertyStore");
  std::printf("thumbnails: a cut file, a damaged block, an empty picture, no stream and size 0 refused\n");
}

std::wstring StringValue(IPropertyStore* store, const PROPERTYKEY& key) {
  PROPVARIANT value;
  Ok(store->GetValue(key, &value), "GetValue");
  // Another type gives a marker text instead of an exception, so the caller's comparison fails
  // under its own property's name. The string is copied here because PropVariantClear frees the
  // one in the variant.
  std::wstring text = value.vt == VT_LPWSTR ? value.pwszVal : L"(not a string)";
  PropVariantClear(&value);
  return text;
}
ULONG NumberValue(IPropertyStore* store, const PROPERTYKEY& key) {
  PROPVARIANT value;
  Ok(store->GetValue(key, &value), "GetValue");
  // ulVal holds the number only for this type, so the type is checked before the value is read.
  Check(value.vt == VT_UI4, "a size property that is not VT_UI4");
  const ULONG number = value.ulVal;
  PropVariantClear(&value);
  return number;
}

void Properties() {
  ComPtr<IInitializeWithStream> init;
  Ok(CoCreateInstance(kPropertiesClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&init)), "the property handler");
  ComPtr<IPropertyStore> store;
  Ok(init.As(&store), "IPropertyStore");
  // The header alone is read: the handler takes a stream of 1234 x 567 pixels
  // that holds nothing but its header and endless zeros.
  std::vector<std::uint8_t> header = Encode(Picture{1234, 567, std::vector<std::uint8_t>(3 * 1234 * 567, 9)});
  // A whole picture is encoded for the sake of a genuine header, and the payload is then dropped.
  // The stream's zeros stand behind it, so reading too far would not fail by itself but shows in
  // FarthestRead.
  header.resize(vorlane::kHeaderSize);
  ComPtr<TestStream> stream = MakeStream(header, true);
  // The same handler is then initialised for reading, so the refusal must not count as its one
  // initialisation.
  Expect(init->Initialize(stream.Get(), STGM_READWRITE), STG_E_ACCESSDENIED, "the property handler for writing");
  Ok(init->Initialize(stream.Get(), STGM_READ), "the property handler's Initialize");
  // Equality also shows that the header was read to its end, not just that nothing after it was.
  Check(stream->FarthestRead() == vorlane::kHeaderSize, "the property handler read past the header");
  DWORD count = 0;
  Ok(store->GetCount(&count), "GetCount");
  Check(count == 3, "the property handler has " + std::to_string(count) + " properties");
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY key;
    Ok(store->GetAt(i, &key), "GetAt");
    Check(IsEqualGUID(key.fmtid, kImageSummaryFormat), "a property of another set");
  }
  Check(StringValue(store.Get(), kImageDimensions) == L"1234 x 567", "System.Image.Dimensions");
  Check(NumberValue(store.Get(), kImageHorizontalSize) == 1234, "System.Image.HorizontalSize");
  Check(NumberValue(store.Get(), kImageVerticalSize) == 567, "System.Image.VerticalSize");
  PROPVARIANT value;
  const PROPERTYKEY other{kImageSummaryFormat, 7};  // System.Image.BitDepth, which the handler does not give
  Ok(store->GetValue(other, &value), "GetValue of a property it has not");
  // A property the handler lacks is not an error: the call succeeds and leaves the variant empty.
  // That empty value then serves for SetValue, which must refuse whatever it is given.
  Check(value.vt == VT_EMPTY, "a property the handler has not is not VT_EMPTY");
  Expect(store->SetValue(kImageDimensions, value), STG_E_ACCESSDENIED, "SetValue");
  Expect(store->Commit(), STG_E_ACCESSDENIED, "Commit");
  // A header no IIF file has.
  ComPtr<IInitializeWithStream> second;
  Ok(CoCreateInstance(kPropertiesClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&second)), "the property handler");
  // The low byte of the header's third little-endian word. The bytes above it are 0 already, since
  // the value was 24, so the word now says 16 while the rest of the header stays valid.
  header[8] = 16;  // 16 bits per pixel
  Expect(second->Initialize(MakeStream(header, true).Get(), STGM_READ), WINCODEC_ERR_BADHEADER,
         "the property handler on 16 bits per pixel");
  std::printf("properties: 1234 x 567 from the header alone, read-only; a bad header refused\n");
}

// ---- streams without end ---------------------------------------------------------------

void EndlessStreams() {
  ComPtr<IWICImagingFactory> factory = Factory();
  const Picture picture = Tiles(555, 333, 5, 3);
  const std::vector<std::uint8_t> file = Encode(picture);

  // The file and then zeros: decoded, and nothing read past the file.
  ComPtr<TestStream> stream = MakeStream(file, true);
  ComPtr<IWICBitmapDecoder> decoder;
  Ok(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
     "CreateDecoderFromStream on an endless stream");
  ComPtr<IWICBitmapFrameDecode> frame;
  Ok(decoder->GetFrame(0, &frame), "GetFrame");
  const Picture got = CopyAll(frame.Get(), "an endless stream");
  Check(got.bgr == picture.bgr, "the endless stream's picture differs");
  // Equal, not merely at most: the decoder must take the file to its last byte and stop there,
  // though the stream would go on giving zeros.
  Check(stream->FarthestRead() == file.size(),
        "the decoder read " + std::to_string(stream->FarthestRead()) + " bytes of the stream, the file has " +
            std::to_string(file.size()));

  ComPtr<TestStream> again = MakeStream(file, true);
  Thumbnail thumbnail;
  // A fresh stream is used because FarthestRead never goes down. 555 / 5 is 111, so the thumbnail
  // is a fifth of the picture's width.
  Ok(MakeThumbnail(again.Get(), 111, thumbnail), "a thumbnail of an endless stream");
  Check(thumbnail.width == 111 && again->FarthestRead() == file.size(), "the thumbnail read past the file");

  // Zeros alone: not offered to the decoder by its pattern; refused by it.
  ComPtr<TestStream> zeros = MakeStream({}, true);
  Expect(factory->CreateDecoderFromStream(zeros.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
         WINCODEC_ERR_COMPONENTNOTFOUND, "zeros through the factory");
  ComPtr<IWICBitmapDecoder> direct;
  Ok(CoCreateInstance(kDecoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&direct)), "the decoder by its class");
  // The factory has already read from the first stream, so a new one is needed for the count below
  // to be the decoder's alone.
  zeros = MakeStream({}, true);
  Expect(direct->Initialize(zeros.Get(), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_BADHEADER, "zeros");
  Check(zeros->FarthestRead() == vorlane::kHeaderSize, "the decoder read past the zeros' header");

  // A header that promises 2 GiB of payload for a small picture: refused on
  // the header, before anything more is read.
  std::vector<std::uint8_t> promise(file.begin(), file.begin() + vorlane::kHeaderSize);
  // 2147483647, the largest value the signed payload word can hold, one byte short of 2 GiB.
  const std::int32_t most = INT32_MAX;
  std::memcpy(&promise[12], &most, 4);
  // The rest of the header is genuine, so the factory still offers the stream to the decoder, and
  // the result is the decoder's own and not WINCODEC_ERR_COMPONENTNOTFOUND.
  Expect(factory->CreateDecoderFromStream(MakeStream(promise, true).Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         &decoder),
         WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "a promise of 2 GiB");
  ComPtr<TestStream> promising = MakeStream(promise, true);
  Ok(CoCreateInstance(kDecoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&direct)), "the decoder by its class");
  Expect(direct->Initialize(promising.Get(), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_IMAGESIZEOUTOFRANGE,
         "a promise of 2 GiB");
  Check(promising->FarthestRead() == vorlane::kHeaderSize, "the decoder read past a header that promised 2 GiB");

  // A stream that ends inside the payload: refused, and QueryCapability
  // tells so from a stream that has a size.
  std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  Ok(CoCreateInstance(kDecoderClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&direct)), "the decoder by its class");
  // Starts at a value that is no right answer, so that a call which succeeds without writing
  // anything is not taken for a capability of 0.
  DWORD capability = 99;
  Ok(direct->QueryCapability(MakeStream(cut, false).Get(), &capability), "QueryCapability of a cut file");
  // The call itself succeeds; that the file cannot be decoded is told by the absence of flags.
  // Initialize on the same decoder then gives the actual error.
  Check(capability == 0, "QueryCapability of a cut file gave " + std::to_string(capability));
  Expect(direct->Initialize(MakeStream(cut, false).Get(), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_BADIMAGE,
         "a file cut short");
  std::printf("streams: a file and endless zeros decoded and its thumbnail made, reading %zu bytes; zeros, a "
              "promise of 2 GiB and a cut file refused\n",
              file.size());
}

// ---- the encoder's rules --------------------------------------------------------------

struct Encoding {
  // The stream is held beside the two objects that write into it, so a test can look at what
  // arrived there, also after a refusal.
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IStream> stream;
};

Encoding NewEncoding(IWICImagingFactory* factory) {
  // Stops where the frame is initialised but has neither size nor format nor pixels, so that the
  // callers can try the remaining steps in right and wrong order.
  Encoding e;
  Ok(factory->CreateEncoder(kContainerFormat, nullptr, &e.encoder), "CreateEncoder(the IIF container)");
  // The stream allocates its own memory and, because of TRUE, frees it with its last reference.
  Ok(CreateStreamOnHGlobal(nullptr, TRUE, &e.stream), "CreateStreamOnHGlobal");
  Ok(e.encoder->Initialize(e.stream.Get(), WICBitmapEncoderNoCache), "Initialize");
  Ok(e.encoder->CreateNewFrame(&e.frame, nullptr), "CreateNewFrame");
  Ok(e.frame->Initialize(nullptr), "frame Initialize");
  return e;
}

std::vector<std::uint8_t> StreamBytes(IStream* stream) {
  STATSTG stat{};
  Ok(stream->Stat(&stat, STATFLAG_NONAME), "Stat");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  // Writing has moved the stream's position, so it is set back to the start before reading.
  Ok(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), "Seek");
  ULONG read = 0;
  if (!bytes.empty()) Ok(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), "Read");
  return bytes;
}

// `pixels` (4 bytes each, 32 x 20) through the encoder as `format`: the file's bytes.
std::vector<std::uint8_t> Encode32(IWICImagingFactory* factory, const WICPixelFormatGUID& format,
                                   const std::vector<std::uint8_t>& pixels, HRESULT& written) {
  // The result of WritePixels goes out through `written` and is not thrown, because one caller
  // wants it to fail. The bytes returned in that case are whatever the encoder let into the
  // stream.
  Encoding e = NewEncoding(factory);
  Ok(e.frame->SetSize(32, 20), "SetSize");
  WICPixelFormatGUID asked = format;
  Ok(e.frame->SetPixelFormat(&asked), "SetPixelFormat");
  Check(IsEqualGUID(asked, format), "a 32-bit format the frame does not take");
  // 20 rows of 32 * 4 = 128 bytes make the 2560 bytes of `pixels`. The cast is needed because the
  // interface takes a pointer to non-const bytes, though it is a parameter for input.
  written = e.frame->WritePixels(20, 128, static_cast<UINT>(pixels.size()), const_cast<BYTE*>(pixels.data()));
  if (FAILED(written)) {
    // After a refusal the frame has no complete picture, so it must not let itself be committed
    // into a file.
    Expect(e.frame->Commit(), WINCODEC_ERR_WRONGSTATE, "Commit after a refused WritePixels");
    return StreamBytes(e.stream.Get());
  }
  Ok(e.frame->Commit(), "Commit");
  Ok(e.encoder->Commit(), "encoder Commit");
  return StreamBytes(e.stream.Get());
}

void EncoderRules() {
  ComPtr<IWICImagingFactory> factory = Factory();
  std::mt19937 random(3);
  std::vector<std::uint8_t> bgra(32 * 20 * 4);
  // The colours are random and the fourth bytes 255, so as 32bppBGRA the picture is opaque
  // throughout.
  for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> bgrx = bgra;
  // Same colours, random fourth bytes: if the encoder stored or judged them, the two files could
  // not come out equal.
  for (std::size_t i = 3; i < bgrx.size(); i += 4) bgrx[i] = static_cast<std::uint8_t>(random());

  // 32bppBGR's fourth byte is not alpha; opaque 32bppBGRA gives the same
  // 32-bit file, which holds the colours.
  HRESULT written;
  const std::vector<std::uint8_t> fromBgrx = Encode32(factory.Get(), GUID_WICPixelFormat32bppBGR, bgrx, written);
  const std::vector<std::uint8_t> fromBgra = Encode32(factory.Get(), GUID_WICPixelFormat32bppBGRA, bgra, written);
  Check(fromBgrx == fromBgra, "opaque 32bppBGRA and 32bppBGR with other fourth bytes give other files");
  vorlane::ImageInfo info;
  Check(vorlane::ReadInfo(fromBgra, info) == vorlane::Error::kNone && info.bitsPerPixel == 32 && info.width == 32,
        "the 32-bit pixels' file is not a 32-bit IIF file");
  vorlane::Codec codec;
  std::vector<std::uint8_t> back;
  Check(codec.Decode(fromBgra, vorlane::ChannelOrder::kBgrx, back, info) == vorlane::Error::kNone,
        "the 32-bit file does not decode");
  for (std::size_t i = 0; i < back.size(); ++i)
    Check(i % 4 == 3 || back[i] == bgra[i], "the 32-bit file's colours differ");

  // Transparency is refused, and nothing is written.
  bgra[4 * 77 + 3] = 254;
  const std::vector<std::uint8_t> refused = Encode32(factory.Get(), GUID_WICPixelFormat32bppBGRA, bgra, written);
  Expect(written, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "32bppBGRA with a pixel not opaque");
  // The encoder has to find the transparent pixel before it sends anything to the stream, the
  // header included.
  Check(refused.empty(), "a refused picture left " + std::to_string(refused.size()) + " bytes in the stream");

  // Another pixel format is answered with 24bppBGR, and WriteSource
  // converts into it: 8-bit grey saved as 24-bit grey.
  {
    Encoding e = NewEncoding(factory.Get());
    WICPixelFormatGUID asked = GUID_WICPixelFormat8bppGray;
    // The call succeeds although the format is not taken; the answer is in the overwritten GUID. A
    // caller that ignored it and wrote grey rows would have them read as 24-bit ones.
    Ok(e.frame->SetPixelFormat(&asked), "SetPixelFormat(8bppGray)");
    Check(IsEqualGUID(asked, GUID_WICPixelFormat24bppBGR), "8bppGray not answered with 24bppBGR");
    std::vector<std::uint8_t> grey(17 * 9);
    // The values wrap round in a byte, 52 * 5 = 260 giving 4, and neighbours always differ, so
    // shifted pixels show.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 5);
    ComPtr<IWICBitmap> source;
    Ok(factory->CreateBitmapFromMemory(17, 9, GUID_WICPixelFormat8bppGray, 17, static_cast<UINT>(grey.size()),
                                       grey.data(), &source),
       "CreateBitmapFromMemory");
    Ok(e.frame->WriteSource(source.Get(), nullptr), "WriteSource(8bppGray)");
    Ok(e.frame->Commit(), "Commit");
    Ok(e.encoder->Commit(), "encoder Commit");
    const std::vector<std::uint8_t> file = StreamBytes(e.stream.Get());
    Check(codec.Decode(file, vorlane::ChannelOrder::kBgr, back, info) == vorlane::Error::kNone && info.width == 17 &&
              info.height == 9 && info.bitsPerPixel == 24,
          "the grey picture's file is not a 17 x 9 24-bit IIF file");
    for (std::size_t i = 0; i < grey.size(); ++i)
      Check(back[3 * i] == grey[i] && back[3 * i + 1] == grey[i] && back[3 * i + 2] == grey[i],
            "the grey picture's colours differ");
  }

  // Order and counts: too many rows, a commit short of the rows, a second
  // frame, pixels before the size.
  {
    Encoding e = NewEncoding(factory.Get());
    // Room for three rows of 4 pixels at 3 bytes, 36 bytes in all, though the picture gets two
    // rows: the call with too many rows then has a valid buffer.
    std::vector<std::uint8_t> rows(3 * 4 * 3);
    Expect(e.frame->WritePixels(1, 12, 12, rows.data()), WINCODEC_ERR_WRONGSTATE, "pixels before the size");
    Ok(e.frame->SetSize(4, 2), "SetSize");
    WICPixelFormatGUID asked = GUID_WICPixelFormat24bppBGR;
    Ok(e.frame->SetPixelFormat(&asked), "SetPixelFormat");
    // Refused as a whole, with none of the rows taken: one row is still accepted below, and the
    // commit after it finds one of two.
    Expect(e.frame->WritePixels(3, 12, static_cast<UINT>(rows.size()), rows.data()), WINCODEC_ERR_CODECTOOMANYSCANLINES,
           "three rows of two");
    // A row needs 4 * 3 = 12 bytes, so 11 is one too few; the buffer size given is right.
    Expect(e.frame->WritePixels(1, 11, 12, rows.data()), E_INVALIDARG, "a stride short of a row");
    Ok(e.frame->WritePixels(1, 12, 12, rows.data()), "one row");
    Expect(e.frame->Commit(), WINCODEC_ERR_WRONGSTATE, "a commit after one row of two");
    ComPtr<IWICBitmapFrameEncode> second;
    Expect(e.encoder->CreateNewFrame(&second, nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION, "a second frame");
    // The frame is still one row short and not committed, so the encoder has nothing to finish.
    Expect(e.encoder->Commit(), WINCODEC_ERR_WRONGSTATE, "the encoder's commit before its frame's");
  }
  std::printf("encoder: 32bppBGR and opaque 32bppBGRA give one 32-bit file; transparency refused (%s) with "
              "nothing written; 8bppGray converted to 24 bits; rows counted\n",
              ResultName(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT).c_str());
}

// ---- what each object is, and how long it lives --------------------------------------

// The DLL the decoder's class names, as COM loaded it.
HMODULE CodecModule() {
  wchar_t path[MAX_PATH * 4];
  // RegGetValueW takes the size in bytes, not in characters, and makes sure that the string it
  // returns ends in a null.
  DWORD size = sizeof path;
  const std::wstring key = L"Software\\Classes\\CLSID\\{F5E12951-7ADE-4225-BA5F-B7D799EFD733}\\InprocServer32";
  Check(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS,
        "the decoder's InprocServer32");
  // COM has the DLL loaded from this path already, so this adds a reference to the same module. It
  // keeps the functions looked up in it callable until Lifetimes gives it back with FreeLibrary.
  HMODULE module = LoadLibraryW(path);
  Check(module != nullptr, "LoadLibrary " + Utf8(path));
  return module;
}

// Every object answers for its own interfaces alone, with one identity; the
// DLL may be unloaded exactly when none of its objects is alive.
void Lifetimes() {
  const HMODULE module = CodecModule();
  auto canUnload =
      reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  Check(canUnload != nullptr, "DllCanUnloadNow not exported");
  // Needs the exact S_OK, since S_FALSE, the answer while objects are alive, is a success code as
  // well. An object leaked by an earlier check in the same run would show here.
  Expect(canUnload(), S_OK, "DllCanUnloadNow once the earlier checks' objects are gone");
  {
    ComPtr<IWICImagingFactory> factory = Factory();
    ComPtr<IWICBitmapDecoder> decoder;
    // The test's own reference to the stream ends with this statement, so the decoder must hold
    // one of its own for as long as it needs the bytes.
    Ok(factory->CreateDecoderFromStream(MakeStream(Encode(Tiles(20, 20, 2, 2)), false).Get(), nullptr,
                                        WICDecodeMetadataCacheOnDemand, &decoder),
       "CreateDecoderFromStream");
    ComPtr<IWICBitmapFrameDecode> frame;
    Ok(decoder->GetFrame(0, &frame), "GetFrame");
    decoder.Reset();  // the frame lives on without its decoder
    Expect(canUnload(), S_FALSE, "DllCanUnloadNow with a frame alive");
    ComPtr<IWICBitmapSource> source;
    Ok(frame.As(&source), "the frame as IWICBitmapSource");
    ComPtr<IWICBitmapDecoder> notDecoder;
    Expect(frame.As(&notDecoder), E_NOINTERFACE, "the frame as IWICBitmapDecoder");
    // This is the first copy from the frame, so it has to be decoded after the decoder was
    // released: the frame must have kept what that takes.
    const Picture pixels = CopyAll(source.Get(), "a frame whose decoder is released");
    Check(pixels.bgr == Tiles(20, 20, 2, 2).bgr, "a frame whose decoder is released gives other pixels");

    ComPtr<IThumbnailProvider> provider;
    Ok(CoCreateInstance(kThumbnailClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&provider)),
       "the thumbnail provider");
    ComPtr<IInitializeWithStream> init;
    Ok(provider.As(&init), "the provider as IInitializeWithStream");
    // COM's rule of identity: asked for IUnknown, an object gives the same pointer whichever of
    // its interfaces is asked. Other interface pointers may differ, so they are not compared.
    ComPtr<IUnknown> one, other;
    Ok(provider.As(&one), "IUnknown");
    Ok(init.As(&other), "IUnknown");
    Check(one.Get() == other.Get(), "the thumbnail provider's interfaces give two IUnknowns");
    ComPtr<IWICBitmapEncoder> encoder;
    Ok(factory->CreateEncoder(kContainerFormat, nullptr, &encoder), "CreateEncoder");
    ComPtr<IWICBitmapDecoder> asDecoder;
    Expect(encoder.As(&asDecoder), E_NOINTERFACE, "the encoder as IWICBitmapDecoder");
    ComPtr<IPropertyStore> store;
    Ok(CoCreateInstance(kPropertiesClass, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&store)), "the property handler");
    ComPtr<IThumbnailProvider> asProvider;
    Expect(store.As(&asProvider), E_NOINTERFACE, "the property handler as IThumbnailProvider");

    // A class factory locked holds the DLL too.
    auto getClass = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ComPtr<IClassFactory> classFactory;
    Ok(getClass(kDecoderClass, IID_PPV_ARGS(&classFactory)), "DllGetClassObject");
    Ok(classFactory->LockServer(TRUE), "LockServer");
    // The lock belongs to the DLL, not to this class factory object, so it stays when the object
    // is released.
    classFactory.Reset();
    Expect(canUnload(), S_FALSE, "DllCanUnloadNow with the server locked");
    Ok(getClass(kDecoderClass, IID_PPV_ARGS(&classFactory)), "DllGetClassObject");
    // Undone through another factory object, which works because the lock is shared. Without this
    // the DLL would still count as in use at the last check.
    Ok(classFactory->LockServer(FALSE), "LockServer");
    ComPtr<IClassFactory> none;
    // The id of a property set is well formed but names no class of the DLL, so it must be turned
    // down by that one result.
    Expect(getClass(kImageSummaryFormat, IID_PPV_ARGS(&none)), CLASS_E_CLASSNOTAVAILABLE, "an unknown class");
  }
  // The block has ended and with it the ComPtrs inside, so the count of objects and the lock are
  // both back at zero.
  Expect(canUnload(), S_OK, "DllCanUnloadNow once every object is released");
  // Comes after the last call through canUnload, since the DLL may leave memory here.
  FreeLibrary(module);
  std::printf("objects: each answers for its interfaces alone; the DLL can unload once all are released\n");
}

int Rules() {
  EncoderRules();
  EndlessStreams();
  Thumbnails();
  Properties();
  // Runs last, so that its first question to the DLL covers the objects that the four checks
  // before it made. A check that fails throws, and those after it do not run.
  Lifetimes();
  return 0;
}

HRESULT ThumbnailOf(IWICImagingFactory* factory, const std::wstring& path) {
  Thumbnail thumbnail;
  // The stream's ComPtr lives until the call returns. The picture is dropped, since Refuse looks
  // at the result alone.
  return MakeThumbnail(FileStream(factory, path, GENERIC_READ).Get(), 256, thumbnail);
}

// The thumbnail of a file: its size and, where it is of one colour, that colour.
int ThumbnailOfFile(const std::wstring& path, UINT size) {
  ComPtr<IWICImagingFactory> factory = Factory();
  ComPtr<IWICStream> stream = FileStream(factory.Get(), path, GENERIC_READ);
  Thumbnail thumbnail;
  Ok(MakeThumbnail(stream.Get(), size, thumbnail), Utf8(path) + ": thumbnail");
  bool uniform = true;
  // Compares each byte with the same channel of the first pixel: byte 9, the green of pixel 2,
  // with byte 9 % 4 = 1. The loop starts at the second pixel, so a thumbnail of one pixel counts
  // as uniform.
  for (std::size_t i = 4; i < thumbnail.bgrx.size(); ++i)
    uniform = uniform && thumbnail.bgrx[i] == thumbnail.bgrx[i % 4];
  std::printf("%s: thumbnail %d x %d, ", Utf8(path).c_str(), thumbnail.width, thumbnail.height);
  if (uniform)
    std::printf("all B G R %d %d %d\n", thumbnail.bgrx[0], thumbnail.bgrx[1], thumbnail.bgrx[2]);
  else
    std::printf("of several colours\n");
  return 0;
}

int Run(int argc, wchar_t** argv) {
  // Without a command the name is empty and matches none of those below, which leads to the usage
  // line.
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"decode" && argc == 4) return Decode(argv[2], argv[3]);
  // The optional word must be exactly "pixels". Once that is settled, the number of arguments
  // alone says which way to write.
  if (command == L"encode" && (argc == 4 || (argc == 5 && std::wstring(argv[4]) == L"pixels")))
    return EncodeFile(argv[2], argv[3], argc == 5);
  if (command == L"refuse" &&
      (argc == 4 || (argc == 5 && (std::wstring(argv[4]) == L"direct" || std::wstring(argv[4]) == L"thumbnail"))))
    return Refuse(Utf8(argv[2]), argv[3], argc == 5 ? argv[4] : L"");
  // A size that is not a number becomes 0, which the provider refuses as E_INVALIDARG, as
  // Thumbnails checks.
  if (command == L"thumbnail-file" && argc == 4) return ThumbnailOfFile(argv[2], static_cast<UINT>(_wtoi(argv[3])));
  if (command == L"rules" && argc == 2) return Rules();
  std::fprintf(stderr, "usage: wic_client decode|encode|refuse|thumbnail-file|rules ... (see its source)\n");
  // Differs from the 1 of a failed check, so a script can tell a wrong command line from a failing
  // codec.
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "wic_client: CoInitializeEx failed\n");
    // Left without CoUninitialize, which may only be paired with an initialisation that succeeded.
    return 1;
  }
  int status;
  try {
    // The COM objects are locals of the commands, so they are released by the time Run returns or
    // its exception arrives here. That must come before CoUninitialize.
    status = Run(argc, argv);
  } catch (const Failed& failure) {
    std::fprintf(stderr, "FAILED: %s\n", failure.what());
    status = 1;
  } catch (const std::exception& e) {
    // Errors that are not broken expectations, such as memory running out for a picture's buffer,
    // end in the same status and do not abort the program.
    std::fprintf(stderr, "FAILED: %s\n", e.what());
    status = 1;
  }
  CoUninitialize();
  // The process's memory at its most, and the bound it must keep to.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  const char* bound = std::getenv("IIF_TEST_MAX_MB");
  // The bound is given in units of 2^20 bytes: 256 becomes 268435456. A text that is not a number
  // counts as 0, and the process then fails whatever it used.
  const std::size_t limit = (bound ? std::strtoull(bound, nullptr, 10) : 256) << 20;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    std::printf("peak working set %zu MB\n", counters.PeakWorkingSetSize >> 20);
    // Checked after failed commands as well. The peak covers the whole process, so the test's own
    // pictures count towards it beside the codec's memory.
    if (counters.PeakWorkingSetSize > limit) {
      std::fprintf(stderr, "FAILED: a peak working set of %zu MB, past %zu MB\n", counters.PeakWorkingSetSize >> 20,
                   limit >> 20);
      status = 1;
    }
  }
  return status;
}
