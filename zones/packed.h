// Packed zones: a closed matrix in a compact sequence of 32-bit words, as the
// state sets keep them.  The writer picks the smallest of a full form and two
// sparse forms over the minimal constraint graph, with 32-bit or 16-bit
// values; the reader decodes any of them back into a closed matrix.
//
// Header word: bits 0-15 the dimension (at most 255); bits 16-18 the format
// (0 full int32, 1 full int16, 4/5 bit matrix with int32/int16 values, 6/7
// index pairs with int32/int16 values; 2 and 3 are undefined); bits 19-20 the
// width of one pair index (0: 4 bits, 1: 8 bits, 2: 16 bits); bit 21 set when
// the constraint count (1024 or more) stands in the next word, else the count
// in bits 22-31.  The zone_packed* accessors below read these fields.  A
// sparse form means the zone_init zone restricted by the stored
// constraints.
//
// A header that cannot be decoded ends the process with exit status 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/allocator.h"
#include "zones/bounds.h"
#include "zones/dbm.h"
#include "zones/minimalgraph.h"

// The fields of a packed zone's header word, as laid out above.  Whether a
// field's value can be decoded is the reader's to check.
inline uint32_t zone_packedDim(uint32_t header)
{
    return header & 0xffffu;
}
inline uint32_t zone_packedFormat(uint32_t header)
{
    return (header >> 16) & 7u;
}
inline uint32_t zone_packedWidth(uint32_t header)
{
    return (header >> 19) & 3u;
}
// Set when the constraint count stands in the word after the header.
inline bool zone_packedHasCountWord(uint32_t header)
{
    return (header & (1u << 21)) != 0;
}
// The constraint count held in the header (when zone_packedHasCountWord is
// false).
inline uint32_t zone_packedCount(uint32_t header)
{
    return header >> 22;
}

// Writes the packed form of a closed matrix into one block of offset + size
// words from allocate, the header at word offset (the words before belong to
// the caller), and answers the block.  minimal allows the sparse forms,
// allowShort the int16 values (dimension 2 uses them whenever they fit).
// Raises std::bad_alloc when allocate answers null; deallocate is not called.
uint32_t* zone_pack(const RawBound* dbm, uint32_t dim, bool minimal, bool allowShort, void* context,
                    int32_t* (*allocate)(uint32_t nwords, void* context),
                    void (*deallocate)(int32_t* block, uint32_t nwords, void* context), uint32_t offset);

inline uint32_t* zone_pack(const RawBound* dbm, uint32_t dim, bool minimal, bool allowShort,
                           const WordAllocator& allocator, uint32_t offset)
{
    return zone_pack(dbm, dim, minimal, allowShort, allocator.context, allocator.allocate, allocator.deallocate,
                     offset);
}

// As zone_pack with minimal set, over the minimal graph of dbm that the
// caller already computed with zone_minimalGraph.
uint32_t* zone_packWithGraph(const RawBound* dbm, uint32_t dim, const uint32_t* graphBits, bool allowShort,
                             void* context, int32_t* (*allocate)(uint32_t nwords, void* context),
                             void (*deallocate)(int32_t* block, uint32_t nwords, void* context), uint32_t offset);

// The number of words of a packed zone, its header included: the size
// zone_pack asked for beyond its offset.
uint32_t zone_packedWords(const uint32_t* packed);

// Decodes a packed zone into out (dim * dim entries, closed) and answers dim.
// A sparse form of 12 clocks or more is closed through its core where no sum
// can leave the range and the core is small; else by rows of shortest paths
// (clamped where sums may leave the range).  A smaller form, a full one,
// contradicting constraints, or more than 1,024 constraints go to
// zone_unpackByClosure, whose matrix every path leaves bit for bit.
uint32_t zone_unpack(RawBound* out, const uint32_t* packed);

// The plain reader: as zone_unpack, but a sparse form is always zone_init
// with its stored constraints, closed by zone_close.  Also the matrix of
// stored constraints that contradict each other, as the closure leaves it.
uint32_t zone_unpackByClosure(RawBound* out, const uint32_t* packed);

// Relation of a closed matrix to a packed zone; scratch (a dim * dim
// matrix, never null) takes the packed zone's rows when it needs them.  A
// sparse form is compared through its stored constraints, whose values are
// entries of the packed zone's closed matrix (as zone_pack writes them), and
// is never decoded unless the stored constraints contradict each other.
ZoneRelation zone_relationToPacked(const RawBound* dbm, uint32_t dim, const uint32_t* packed, RawBound* scratch);

// True when the closed matrix satisfies every constraint the packed zone
// stores: the matrix's Subset-or-Equal against it (a matrix with every
// clock >= 0 meets the lower bounds a sparse form leaves implied).  Reads
// only the stored constraints and needs no scratch.
bool zone_includedInPacked(const RawBound* dbm, uint32_t dim, const uint32_t* packed);

// The minimal constraint graph of one matrix (bits as zone_minimalGraph
// writes them, ceil(dim * dim / 32) words, at least one), for a caller that
// compares the matrix with many packed zones: the first comparison that
// needs it computes it and sets ready.
// With rowZeroFirst, a sparse form's row 0 is compared before the graph is
// computed, which it then often need not be; rowZeroTried and
// rowZeroSettled count those comparisons and the relations they settled.
struct ZoneGraphCache
{
    uint32_t* bits;
    bool ready;
    bool rowZeroFirst = false;
    uint32_t rowZeroTried = 0;
    uint32_t rowZeroSettled = 0;
};

// As zone_relationToPacked, or lazily as zone_relationToPackedLazily.  Whether a sparse form lies inside the matrix
// is decided on the matrix's minimal constraints: the packed zone's closed
// rows are needed only for those its stored constraints do not settle,
// often none.
ZoneRelation zone_relationToPackedOverGraph(const RawBound* dbm, uint32_t dim, const uint32_t* packed,
                                            RawBound* scratch, ZoneGraphCache* graph, bool lazily);

// Subset when the matrix is included in the packed zone as found without
// decoding; otherwise the full relation through scratch (never null, as for
// zone_relationToPacked).
ZoneRelation zone_relationToPackedLazily(const RawBound* dbm, uint32_t dim, const uint32_t* packed, RawBound* scratch);

// The texts written to standard error before the exit on an undecodable
// header.
extern const char* const ZONE_FATAL_READ;
extern const char* const ZONE_FATAL_RELATION;

// Writes message to standard error and ends the process with status 2.
[[noreturn]] void zone_fatal(const char* message);
