// DOS memory blocks (48h allocate, 49h free) in paragraphs of 16 bytes, from an
// emulated arena: conventional memory up to segment A000h less what DOS and the
// program occupy. Each block costs one paragraph more for its arena header, as in
// DOS, so "largest block" and failures behave as the door expects.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/dos.h"

namespace {

constexpr uint32_t ARENA_START = 0x2000;  // first free paragraph after DOS and the program
constexpr uint32_t ARENA_END = 0xA000;    // end of conventional memory

struct MemoryBlock {
  uint32_t header;      // paragraph of the arena header; the block starts one paragraph later
  uint32_t paragraphs;  // size of the block without its header
  bool used;
  uint8_t* bytes;  // host memory of a used block
};

struct MemoryArena {
  bool ready = false;
  std::vector<MemoryBlock> blocks;  // in address order, covering the whole arena
};
MemoryArena g_memory;

void setup_arena() {
  if (g_memory.ready) return;
  g_memory.ready = true;
  g_memory.blocks.push_back({ARENA_START, ARENA_END - ARENA_START - 1, false, nullptr});
}

uint16_t largest_free() {
  uint32_t best = 0;
  for (const MemoryBlock& b : g_memory.blocks)
    if (!b.used && b.paragraphs > best) best = b.paragraphs;
  return uint16_t(best > 0xFFFF ? 0xFFFF : best);
}

}  // namespace

uint16_t dos_allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  setup_arena();
  segment = 0;
  largest = 0;
  for (size_t i = 0; i < g_memory.blocks.size(); ++i) {  // first fit, as DOS by default
    MemoryBlock& b = g_memory.blocks[i];
    if (b.used || b.paragraphs < paragraphs) continue;
    uint8_t* bytes = static_cast<uint8_t*>(std::calloc(paragraphs ? paragraphs : 1, 16));
    if (!bytes) break;
    if (b.paragraphs > paragraphs) {  // split: the rest gets a header of its own
      MemoryBlock rest{b.header + 1 + paragraphs, b.paragraphs - paragraphs - 1, false, nullptr};
      b.paragraphs = paragraphs;
      g_memory.blocks.insert(g_memory.blocks.begin() + long(i) + 1, rest);
    }
    MemoryBlock& used = g_memory.blocks[i];
    used.used = true;
    used.bytes = bytes;
    segment = uint16_t(used.header + 1);
    largest = largest_free();
    return DOS_OK;
  }
  largest = largest_free();
  return DOS_NOT_ENOUGH_MEMORY;
}

uint16_t dos_free(uint16_t segment) {
  setup_arena();
  for (size_t i = 0; i < g_memory.blocks.size(); ++i) {
    MemoryBlock& b = g_memory.blocks[i];
    if (b.header + 1 != segment) continue;
    if (!b.used) return DOS_INVALID_BLOCK;
    std::free(b.bytes);
    b.bytes = nullptr;
    b.used = false;
    // Join with free neighbours (their headers become part of the free block).
    if (i + 1 < g_memory.blocks.size() && !g_memory.blocks[i + 1].used) {
      b.paragraphs += 1 + g_memory.blocks[i + 1].paragraphs;
      g_memory.blocks.erase(g_memory.blocks.begin() + long(i) + 1);
    }
    if (i > 0 && !g_memory.blocks[i - 1].used) {
      g_memory.blocks[i - 1].paragraphs += 1 + g_memory.blocks[i].paragraphs;
      g_memory.blocks.erase(g_memory.blocks.begin() + long(i));
    }
    return DOS_OK;
  }
  return DOS_INVALID_BLOCK;
}

uint8_t* dos_memory(uint16_t segment) {
  setup_arena();
  for (const MemoryBlock& b : g_memory.blocks)
    if (b.header + 1 == segment) return b.used ? b.bytes : nullptr;
  return nullptr;
}
