// vorlane._codec: the codec and the file conversions for Python. The package
// (vorlane/__init__.py) imports everything from here; the classes it hands
// out (Error, Header, Sizes, and ErrorCode, made from ERRORS, the rows of
// vorlane/iif_errors.h) are defined in vorlane/_types.py, so that they are
// ordinary Python classes.
//
// The GIL is released while the codec runs. What the codec reads stays alive
// and unchanged meanwhile: an array to encode is held by a reference (the
// encoder copies each block out of it before looking at it, so even a write
// from another thread cannot mislead it), and bytes to decode are held by
// their buffer, or copied first when they are writable.
#include <pthread.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "files/block_codec.h"
#include "vorlane/iif.h"
#include "vorlane/iif.hpp"

namespace py = pybind11;

namespace {

// Decoding refuses images whose pixels would take more than 512 MiB unless
// told otherwise: a small file can describe a vast image (one byte per
// 16 x 16 block), and the array is allocated before the blocks are read.
constexpr std::int64_t kDefaultMaxPixels = (std::int64_t{512} << 20) / 3;
// The file conversions refuse pictures past the iif tool's limit unless told
// otherwise: they decode a band at a time, so memory is not what bounds them.
constexpr std::int64_t kFileMaxPixels = IIF_DEFAULT_MAX_PIXELS;

// The classes of vorlane._types, looked up when first needed: that module
// imports this one for ERRORS. Held for the life of the process.
struct Types {
  py::handle error, header, sizes;
};
const Types& TypesOf() {
  static const Types types = [] {
    py::module_ module = py::module_::import("vorlane._types");
    const auto keep = [&module](const char* name) { return py::object(module.attr(name)).release(); };
    return Types{keep("Error"), keep("Header"), keep("Sizes")};
  }();
  return types;
}

// Sets vorlane.Error(message, code) as the exception being raised.
void SetError(const std::string& message, vorlane::Error code) {
  // Decoded as file names are: a message that names a file whose name is not
  // UTF-8 gives it back as os.fsdecode does.
  const auto text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeFSDefaultAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!text) return;  // the decoding's own exception is set
  const py::handle type = TypesOf().error;
  py::object error = type(text, static_cast<int>(code));
  PyErr_SetObject(type.ptr(), error.ptr());
}

[[noreturn]] void Raise(const std::string& message, vorlane::Error code) {
  SetError(message, code);
  throw py::error_already_set();
}

[[noreturn]] void RaiseCodec(const vorlane::Codec& codec, vorlane::Error error) {
  const std::string& message = codec.LastMessage();
  Raise(message.empty() ? vorlane::ErrorText(error) : message, error);
}

vorlane::Options CodecOptions(int threads, std::int64_t maxPixels = 0) {
  if (threads < 0 || threads > vorlane::kMostThreads)
    throw py::value_error("threads must be 0 (one per core) to " + std::to_string(vorlane::kMostThreads) + ", not " +
                          std::to_string(threads));
  return {threads, maxPixels};
}

// Codecs kept from one call to the next, with their threads and buffers, so
// that a call does not start threads; a call takes one, or a new one when
// all are busy. A child process made by fork() has none of its parent's
// threads, so there the ones kept are forgotten (never destroyed: that would
// wait for threads that do not exist).
template <typename T>
class Idle {
 public:
  static constexpr std::size_t kKept = 4;

  class Lease {
   public:
    Lease(Idle& idle, std::unique_ptr<T> object) : m_idle(idle), m_object(std::move(object)) {}
    ~Lease() { m_idle.Give(std::move(m_object)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() const { return *m_object; }
    T* operator->() const { return m_object.get(); }

   private:
    Idle& m_idle;
    std::unique_ptr<T> m_object;
  };

  Lease Take() {
    std::unique_ptr<T> object;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_objects.empty()) {
        object = std::move(m_objects.back());
        m_objects.pop_back();
      }
    }
    return Lease(*this, object ? std::move(object) : std::make_unique<T>());
  }

  void BeforeFork() { m_mutex.lock(); }
  void AfterForkInParent() { m_mutex.unlock(); }
  void AfterForkInChild() {
    for (std::unique_ptr<T>& object : m_objects) (void)object.release();
    m_objects.clear();
    m_mutex.unlock();
  }

 private:
  void Give(std::unique_ptr<T> object) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_objects.size() < kKept) {
        m_objects.push_back(std::move(object));
        return;
      }
    }
    // One too many: destroyed here, outside the lock.
  }

  std::mutex m_mutex;
  std::vector<std::unique_ptr<T>> m_objects;
};

// Never destroyed: at the end of the process their threads simply stop.
Idle<vorlane::Codec>& IdleCodecs() {
  static auto* idle = new Idle<vorlane::Codec>;
  return *idle;
}
Idle<CBlockCodec>& IdleFileCodecs() {
  static auto* idle = new Idle<CBlockCodec>;
  return *idle;
}

void RegisterForkHandlers() {
  pthread_atfork(
      [] {
        IdleCodecs().BeforeFork();
        IdleFileCodecs().BeforeFork();
      },
      [] {
        IdleFileCodecs().AfterForkInParent();
        IdleCodecs().AfterForkInParent();
      },
      [] {
        IdleFileCodecs().AfterForkInChild();
        IdleCodecs().AfterForkInChild();
      });
}

// The bytes of a bytes-like object, held while the codec reads them.
class InputBytes {
 public:
  explicit InputBytes(const py::object& data) {
    if (PyObject_GetBuffer(data.ptr(), &m_view, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      throw py::type_error(std::string("expected a bytes-like object, not ") + Py_TYPE(data.ptr())->tp_name);
    }
    m_held = true;
    const auto* bytes = static_cast<const std::uint8_t*>(m_view.buf);
    const auto size = static_cast<std::size_t>(m_view.len);
    if (m_view.readonly) {
      m_bytes = {bytes, size};
    } else {
      // Another thread could change a writable buffer while the codec reads it.
      m_copy.assign(bytes, bytes + size);
      m_bytes = m_copy;
      Release();
    }
  }
  ~InputBytes() { Release(); }
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  std::span<const std::uint8_t> Bytes() const { return m_bytes; }

 private:
  void Release() {
    if (m_held) PyBuffer_Release(&m_view);
    m_held = false;
  }

  Py_buffer m_view{};
  bool m_held = false;
  std::vector<std::uint8_t> m_copy;
  std::span<const std::uint8_t> m_bytes;
};

// A path as the operating system takes it: str (in the file system's
// encoding), bytes or os.PathLike.
std::string FilePath(const py::object& path) {
  py::object fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!fspath) throw py::error_already_set();
  if (PyUnicode_Check(fspath.ptr())) {
    fspath = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath.ptr()));
    if (!fspath) throw py::error_already_set();
  }
  std::string bytes = py::bytes(fspath);
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

py::bytes Encode(const py::object& image, int threads) {
  const vorlane::Options options = CodecOptions(threads);
  py::array array = py::array::ensure(image);
  if (!array) throw py::type_error(std::string("expected a numpy array, not ") + Py_TYPE(image.ptr())->tp_name);
  const vorlane::Error invalid = vorlane::Error::kInvalidArgument;
  if (array.dtype().kind() != 'u' || array.itemsize() != 1)
    Raise("invalid image: expected an array of uint8, not " + std::string(py::str(array.dtype())), invalid);
  if (array.ndim() != 3 || array.shape(2) != 3) {
    std::string shape = py::str(py::tuple(array.attr("shape")));
    Raise("invalid image: expected an array of shape (height, width, 3) in RGB, not " + shape, invalid);
  }
  constexpr py::ssize_t kMostSide = std::numeric_limits<std::int32_t>::max();
  if (array.shape(0) > kMostSide || array.shape(1) > kMostSide)
    Raise("image too large: an IIF image has at most 2147483647 rows and columns", vorlane::Error::kImageTooLarge);
  const auto height = static_cast<int>(array.shape(0));
  const auto width = static_cast<int>(array.shape(1));
  // Rows whose pixels lie side by side are read where they are, whatever the
  // distance between rows (negative for a view read bottom-up); any other
  // layout is copied into rows first.
  const py::ssize_t rowBytes = py::ssize_t{3} * width;
  const py::ssize_t rowStep = array.strides(0) < 0 ? -array.strides(0) : array.strides(0);
  const bool inPlace = array.strides(2) == 1 && (width <= 1 || array.strides(1) == 3) &&
                       (height <= 1 || rowStep >= rowBytes);
  if (!inPlace) array = py::module_::import("numpy").attr("ascontiguousarray")(array);
  const vorlane::PixelView view{static_cast<const std::uint8_t*>(array.data()), width, height,
                                static_cast<std::ptrdiff_t>(array.strides(0)), vorlane::ChannelOrder::kRgb};

  std::vector<std::uint8_t> file;
  vorlane::Error error;
  auto codec = IdleCodecs().Take();
  {
    py::gil_scoped_release unlocked;
    error = codec->Encode(view, file, options);
  }
  if (error != vorlane::Error::kNone) RaiseCodec(*codec, error);
  return py::bytes(reinterpret_cast<const char*>(file.data()), file.size());
}

py::array Decode(const py::object& data, int threads, std::optional<std::int64_t> maxPixels) {
  if (maxPixels && *maxPixels <= 0) throw py::value_error("max_pixels must be above 0, or None for no limit");
  const vorlane::Options options = CodecOptions(threads, maxPixels.value_or(0));
  const InputBytes input(data);
  auto codec = IdleCodecs().Take();
  vorlane::ImageInfo info;
  if (const vorlane::Error error = codec->ReadInfo(input.Bytes(), info); error != vorlane::Error::kNone)
    RaiseCodec(*codec, error);
  if (options.maxPixels > 0 && std::int64_t{info.width} * info.height > options.maxPixels) {
    // Refused before anything is allocated, with the codec's own message.
    const vorlane::Error error = codec->Decode(input.Bytes(), vorlane::MutablePixelView{}, options);
    RaiseCodec(*codec, error == vorlane::Error::kNone ? vorlane::Error::kImageTooLarge : error);
  }
  // A failed allocation is numpy's MemoryError; it is said as the iif tool says it.
  py::array_t<std::uint8_t> pixels;
  try {
    pixels = py::array_t<std::uint8_t>({py::ssize_t{info.height}, py::ssize_t{info.width}, py::ssize_t{3}});
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError)) throw;
    Raise("not enough memory for " + std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels",
          vorlane::Error::kOutOfMemory);
  }
  const vorlane::MutablePixelView view{pixels.mutable_data(), info.width, info.height,
                                       static_cast<std::ptrdiff_t>(3) * info.width, vorlane::ChannelOrder::kRgb};
  vorlane::Error error;
  {
    py::gil_scoped_release unlocked;
    error = codec->Decode(input.Bytes(), view, options);
  }
  if (error != vorlane::Error::kNone) RaiseCodec(*codec, error);
  return pixels;
}

py::object ReadHeader(const py::object& data) {
  const InputBytes input(data);
  vorlane::Codec codec;
  vorlane::ImageInfo info;
  if (const vorlane::Error error = codec.ReadInfo(input.Bytes(), info); error != vorlane::Error::kNone)
    RaiseCodec(codec, error);
  return TypesOf().header(info.width, info.height, info.bitsPerPixel);
}

// How compress_file and decompress_file treat the files around a conversion.
struct FileRules {
  bool force = false;
  int threads = 0;
  bool dropAlpha = false;
  bool eightBit = false;
  bool verify = false;
  std::optional<std::int64_t> maxPixels;  // none: no limit
};

py::object ConvertFile(bool compress, const py::object& source, const py::object& target, const FileRules& rules) {
  CodecOptions(rules.threads);
  if (rules.maxPixels && *rules.maxPixels <= 0) throw py::value_error("max_pixels must be above 0, or None for no limit");
  const std::string from = FilePath(source);
  const std::string to = FilePath(target);
  auto codec = IdleFileCodecs().Take();
  codec->SetReplaceExisting(rules.force);
  codec->SetDropAlpha(rules.dropAlpha);
  codec->SetReduceSixteenBits(rules.eightBit);
  codec->SetVerify(rules.verify);
  codec->SetThreadCount(rules.threads);
  codec->SetLimits({rules.maxPixels ? static_cast<std::uint64_t>(*rules.maxPixels) : 0, 0});
  int ok;
  {
    py::gil_scoped_release unlocked;
    ok = compress ? codec->CompressFile(from.c_str(), to.c_str()) : codec->DecompressFile(from.c_str(), to.c_str());
  }
  if (!ok) Raise(codec->LastMessage(), codec->LastError());
  return TypesOf().sizes(codec->InputSize(), codec->OutputSize());
}

}  // namespace

PYBIND11_MODULE(_codec, m) {
  RegisterForkHandlers();
  // What the codec and the file conversions can throw, a failed allocation
  // or a resource the system refuses, is vorlane.Error with the table's code
  // for it rather than MemoryError or RuntimeError.
  py::register_local_exception_translator([](std::exception_ptr thrown) {
    constexpr vorlane::Error kCode = vorlane::Error::kOutOfMemory;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      SetError(vorlane::ErrorText(kCode), kCode);
    } catch (const std::system_error& e) {
      SetError(std::string(vorlane::ErrorText(kCode)) + " (" + e.what() + ")", kCode);
    }
  });

  // The rows of the error table: (number, name, text).
  py::list errors;
#define IIF_ERROR_ROW(number, name, cxx_name, text) errors.append(py::make_tuple(number, #name, text));
  IIF_ERROR_TABLE(IIF_ERROR_ROW)
#undef IIF_ERROR_ROW
  m.attr("ERRORS") = errors;

  m.attr("__version__") = VORLANE_VERSION;
  m.attr("DEFAULT_MAX_PIXELS") = kDefaultMaxPixels;
  m.attr("MOST_THREADS") = vorlane::kMostThreads;
  m.attr("HEADER_SIZE") = vorlane::kHeaderSize;

  m.def("encode", &Encode, py::arg("image"), py::arg("threads") = 0,
        R"(Encodes an image into the bytes of an IIF file.

image: a numpy array of uint8, height x width x 3, red, green and blue, rows
from the top; any strides. threads: 0 for one per core, or 1 to 256.
Raises vorlane.Error when the image cannot be encoded.)");
  m.def("decode", &Decode, py::arg("data"), py::arg("threads") = 0, py::arg("max_pixels") = kDefaultMaxPixels,
        R"(Decodes the bytes of an IIF file into a numpy array of uint8, height x
width x 3, red, green and blue, rows from the top.

max_pixels: images with more pixels are refused before anything is
allocated; None for no limit. Raises vorlane.Error when the file is refused.)");
  m.def("read_header", &ReadHeader, py::arg("data"),
        R"(Checks the header of the IIF file in data (not its blocks) and returns
Header(width, height, bits_per_pixel). Raises vorlane.Error.)");
  m.def(
      "compress_file",
      [](const py::object& source, const py::object& target, bool force, int threads, bool dropAlpha, bool eightBit,
         bool verify, std::optional<std::int64_t> maxPixels) {
        return ConvertFile(true, source, target, {force, threads, dropAlpha, eightBit, verify, maxPixels});
      },
      py::arg("source"), py::arg("target"), py::arg("force") = false, py::arg("threads") = 0,
      py::arg("drop_alpha") = false, py::arg("eight_bit") = false, py::arg("verify") = false,
      py::arg("max_pixels") = kFileMaxPixels,
      R"(Compresses a bitmap or PNG file into an IIF file, by the iif tool's rules:
an existing target is refused unless force, the target appears complete or
not at all, the source is never written. An image with transparency is
refused unless drop_alpha, a 16-bit PNG file unless eight_bit (which keeps
each value's high byte); verify decodes the output again and compares it
with the input's pixels before it takes its place. A picture of more than
max_pixels pixels (by default 268435456, 16384 x 16384, as the iif tool;
None for no limit) is refused on the size its header announces, before it is
read. Returns Sizes(input, output) in bytes; raises vorlane.Error, whose code
tells the kind.)");
  m.def(
      "decompress_file",
      [](const py::object& source, const py::object& target, bool force, int threads, bool verify,
         std::optional<std::int64_t> maxPixels) {
        return ConvertFile(false, source, target, {force, threads, false, false, verify, maxPixels});
      },
      py::arg("source"), py::arg("target"), py::arg("force") = false, py::arg("threads") = 0,
      py::arg("verify") = false, py::arg("max_pixels") = kFileMaxPixels,
      R"(Decompresses an IIF file into a bitmap file, or a PNG file when target
ends in .png, by the same rules as compress_file. Returns Sizes(input,
output); raises vorlane.Error.)");
}
