// The floating-point environment of a call from a host. The maps' arithmetic assumes
// round to nearest, every exception masked and subnormals kept (no flush to zero); a
// host may have set otherwise (Delphi unmasks exceptions, so the first NaN would trap;
// -ffast-math programs flush subnormals; MSVC-built 32-bit hosts run the x87 at 53 bits).
// Each export holds this for its duration: it saves the caller's SSE control and status
// register (and on 32-bit x86 the x87 control word), sets the library's, and restores
// the caller's on return, sticky flags included.
#pragma once

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#include <xmmintrin.h>
#define GDOP_HOST_FP_X86 1
#endif

namespace gdop::abi {

class HostFpEnvironment {
 public:
  HostFpEnvironment() {
#if GDOP_HOST_FP_X86
    callerMxcsr_ = _mm_getcsr();
    _mm_setcsr(kMxcsr);
#endif
#if defined(__i386__) && defined(__GNUC__)
    __asm__ volatile("fnstcw %0" : "=m"(callerX87_));
    const unsigned short x87 = kX87ControlWord;
    __asm__ volatile("fldcw %0" : : "m"(x87));
#endif
  }
  ~HostFpEnvironment() {
#if defined(__i386__) && defined(__GNUC__)
    __asm__ volatile("fldcw %0" : : "m"(callerX87_));
#endif
#if GDOP_HOST_FP_X86
    _mm_setcsr(callerMxcsr_);
#endif
  }
  HostFpEnvironment(const HostFpEnvironment&) = delete;
  HostFpEnvironment& operator=(const HostFpEnvironment&) = delete;

  // Every exception masked, round to nearest, no flush to zero, no denormals-are-zero.
  static constexpr unsigned kMxcsr = 0x1F80;
  // Every exception masked, 53-bit precision, round to nearest.
  static constexpr unsigned short kX87ControlWord = 0x027F;

 private:
#if GDOP_HOST_FP_X86
  unsigned callerMxcsr_ = 0;
#endif
#if defined(__i386__) && defined(__GNUC__)
  unsigned short callerX87_ = 0;
#endif
};

}  // namespace gdop::abi
