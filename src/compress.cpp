#include "compress.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "walk.hpp"

#if defined(AMBERGEL_ZSTD)
#include <zdict.h>
#include <zstd.h>
#endif

namespace {

#if defined(AMBERGEL_ZSTD)
// The level at which the files are compressed: past 9, zstd takes twice the
// time for a few per cent.
constexpr int level = 9;
// The dictionary: at most 128 KiB, trained on the first 8 KiB of each file (the
// part of a file that a dictionary helps most; more samples train slower and
// no better), 64 MiB in all.
constexpr std::size_t dictionary_most = 128 << 10;
constexpr std::size_t sample_most = 8 << 10;
constexpr std::size_t samples_most = 64 << 20;

struct FreeCCtx {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeCDict {
    void operator()(ZSTD_CDict* dictionary) const { ZSTD_freeCDict(dictionary); }
};
#endif

}  // namespace

void check_codec(const std::string& codec) {
    if (codec != "zstd") throw std::runtime_error("unknown codec \"" + codec + "\"; the codec is zstd");
#if !defined(AMBERGEL_ZSTD)
    throw std::runtime_error("this ambergel was built without zstd (libzstd-dev), so it cannot compress");
#endif
}

#if defined(AMBERGEL_ZSTD)
std::string train_dictionary(const std::vector<std::string_view>& files) {
    std::string samples;
    std::vector<std::size_t> sizes;
    for (const std::string_view file : files) {
        if (file.empty()) continue;
        const std::size_t n = std::min(file.size(), sample_most);
        if (samples.size() + n > samples_most) break;
        samples.append(file.data(), n);
        sizes.push_back(n);
    }
    // A dictionary a thirty-second of its samples: less has too little to learn from.
    const std::size_t capacity = std::min(dictionary_most, samples.size() / 32);
    if (sizes.size() < 8 || capacity < 1024) return {};
    std::string dictionary(capacity, '\0');
    const std::size_t made = ZDICT_trainFromBuffer(dictionary.data(), capacity, samples.data(), sizes.data(),
                                                   static_cast<unsigned>(sizes.size()));
    if (ZDICT_isError(made)) return {};  // the samples hold nothing to learn
    dictionary.resize(made);
    return dictionary;
}

std::vector<std::optional<std::string>> compress_files(const std::vector<std::string_view>& files,
                                                       const std::string& dictionary) {
    std::unique_ptr<ZSTD_CDict, FreeCDict> prepared;
    if (!dictionary.empty()) {
        prepared.reset(ZSTD_createCDict(dictionary.data(), dictionary.size(), level));
        if (!prepared) throw std::bad_alloc();
    }
    std::vector<std::optional<std::string>> frames(files.size());
    std::vector<std::string> errors(files.size());
    for_each_index(files.size(), [&](std::size_t i) {
        const std::string_view file = files[i];
        if (file.empty()) return;
        thread_local std::unique_ptr<ZSTD_CCtx, FreeCCtx> context;
        if (!context) context.reset(ZSTD_createCCtx());
        ZSTD_CCtx* cctx = context.get();
        if (!cctx) {
            errors[i] = "cannot make a zstd context";
            return;
        }
        ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
        // A checksum of the file's bytes in each frame, so that a damaged frame
        // fails its read; no dictionary ID, since the unit has one dictionary.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_dictIDFlag, 0);
        if (prepared)
            ZSTD_CCtx_refCDict(cctx, prepared.get());
        else
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
        std::string frame(ZSTD_compressBound(file.size()), '\0');
        const std::size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), file.data(), file.size());
        if (ZSTD_isError(n)) {
            errors[i] = ZSTD_getErrorName(n);
            return;
        }
        if (n >= file.size()) return;  // stored as it is
        frame.resize(n);
        frames[i] = std::move(frame);
    });
    for (const std::string& error : errors)
        if (!error.empty()) throw std::runtime_error("cannot compress: " + error);
    return frames;
}
#else
std::string train_dictionary(const std::vector<std::string_view>&) { return {}; }

std::vector<std::optional<std::string>> compress_files(const std::vector<std::string_view>& files,
                                                       const std::string&) {
    return std::vector<std::optional<std::string>>(files.size());
}
#endif
