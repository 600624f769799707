// SPDX-License-Identifier: Apache-2.0
// Formats checked against their arguments at compile time. A call of a print
// front end or of TextBufferAppend with a literal format (or a constexpr
// character array) takes it as a CheckedFormat, whose consteval constructor
// reads the format the way the engine does and rejects the call, as a
// compile error, when
//   - the directives consume more or fewer arguments than the call passes
//     ("*" widths and precisions count as one argument each);
//   - "d", "u", "x", "X" get anything but an integer, or "l"/"L" a value that
//     is not 64 bits wide, or no "l" a value wider than 32 bits;
//   - "c" or a "*" gets anything but an integer (at most 32 bits for "c");
//   - "p" gets neither a pointer nor a 64-bit integer;
//   - "a" gets anything but a CHAR8 pointer, "s"/"S" anything but a CHAR16
//     pointer, "g" anything but an EFI_GUID pointer, "t" anything but an
//     EFI_TIME pointer (a null pointer constant fits all four);
//   - "r" gets anything but an unsigned 64-bit value (an EFI_STATUS).
// The compiler names the failed rule: the error points at a call of one of
// the functions in print_detail::format_error.
//
// A format known only at run time is passed as RuntimeFormat(Pointer) and is
// not checked; formats kept in constant tables can be checked with
// FormatFits in a static_assert.
#pragma once

#include "platform/Uefi.h"

namespace print_detail {

// What a directive needs to know of one argument.
enum class ArgClass : UINT8 {
  Integer,
  AsciiPointer,  // CHAR8*
  Utf16Pointer,  // CHAR16*
  GuidPointer,   // EFI_GUID*
  TimePointer,   // EFI_TIME*
  OtherPointer,
  NullPointer,  // nullptr itself
  Other,        // records and the like
};

struct ArgShape {
  ArgClass Class;
  UINT8 Size;  // bytes, for integers
  bool Signed;
};

template <typename T>
struct RemoveCv {
  using Type = T;
};
template <typename T>
struct RemoveCv<const T> {
  using Type = T;
};
template <typename T>
struct RemoveCv<volatile T> {
  using Type = T;
};
template <typename T>
struct RemoveCv<const volatile T> {
  using Type = T;
};

template <typename A, typename B>
inline constexpr bool SameType = false;
template <typename A>
inline constexpr bool SameType<A, A> = true;

// The integer types an argument may have (bool prints as 0 or 1).
template <typename T>
inline constexpr bool IsIntegerType =
    SameType<T, bool> || SameType<T, char> || SameType<T, signed char> || SameType<T, unsigned char> ||
    SameType<T, char8_t> || SameType<T, char16_t> || SameType<T, char32_t> || SameType<T, wchar_t> ||
    SameType<T, short> || SameType<T, unsigned short> || SameType<T, int> || SameType<T, unsigned int> ||
    SameType<T, long> || SameType<T, unsigned long> || SameType<T, long long> || SameType<T, unsigned long long>;

template <typename T>
struct ShapeOf {
  static constexpr ArgShape Value = [] {
    using U = typename RemoveCv<T>::Type;
    if constexpr (__is_enum(U)) {
      using V = __underlying_type(U);
      return ArgShape{ArgClass::Integer, UINT8(sizeof(V)), V(-1) < V(0)};
    } else if constexpr (IsIntegerType<U>) {
      return ArgShape{ArgClass::Integer, UINT8(sizeof(U)), U(-1) < U(0)};
    } else if constexpr (SameType<U, decltype(nullptr)>) {
      return ArgShape{ArgClass::NullPointer, 8, false};
    } else {
      return ArgShape{ArgClass::Other, 0, false};
    }
  }();
};

template <typename T>
struct ShapeOf<T*> {
  static constexpr ArgShape Value = [] {
    using U = typename RemoveCv<T>::Type;
    const ArgClass Class = SameType<U, CHAR8>      ? ArgClass::AsciiPointer
                           : SameType<U, CHAR16>   ? ArgClass::Utf16Pointer
                           : SameType<U, EFI_GUID> ? ArgClass::GuidPointer
                           : SameType<U, EFI_TIME> ? ArgClass::TimePointer
                                                   : ArgClass::OtherPointer;
    return ArgShape{Class, 8, false};
  }();
};
template <typename T>
struct ShapeOf<T* const> : ShapeOf<T*> {};

template <typename... T>
struct ShapeList {
  // One more than needed, so that an empty pack still makes an array.
  static constexpr ArgShape Items[sizeof...(T) + 1] = {ShapeOf<T>::Value..., ArgShape{ArgClass::Other, 0, false}};
};

enum class FormatProblem : UINT8 {
  None,
  TooFewArguments,
  TooManyArguments,
  StarNeedsInteger,
  NumberNeedsInteger,
  LongNumberNeeds64Bits,
  NumberWiderThan32BitsNeedsL,
  CharacterNeedsInteger,
  PointerValueNeeds64Bits,
  AsciiStringNeedsChar8Pointer,
  Utf16StringNeedsChar16Pointer,
  GuidNeedsGuidPointer,
  TimeNeedsTimePointer,
  StatusNeedsEfiStatus,
};

constexpr bool IsPointerOrNull(const ArgShape& A, ArgClass Class) {
  return A.Class == Class || A.Class == ArgClass::NullPointer;
}

// What the argument given to conversion C (with "l" or "L" when Long) does
// wrong, or None.
constexpr FormatProblem CheckArgument(UINT32 C, bool Long, const ArgShape& A) {
  const bool Integer = A.Class == ArgClass::Integer;
  switch (C) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      if (!Integer) return FormatProblem::NumberNeedsInteger;
      if (Long && A.Size != 8) return FormatProblem::LongNumberNeeds64Bits;
      if (!Long && A.Size > 4) return FormatProblem::NumberWiderThan32BitsNeedsL;
      return FormatProblem::None;
    case 'c': return Integer && A.Size <= 4 ? FormatProblem::None : FormatProblem::CharacterNeedsInteger;
    case 'p': {
      const bool Pointer = A.Class != ArgClass::Integer && A.Class != ArgClass::Other;
      return Pointer || (Integer && A.Size == 8) ? FormatProblem::None : FormatProblem::PointerValueNeeds64Bits;
    }
    case 'a':
      return IsPointerOrNull(A, ArgClass::AsciiPointer) ? FormatProblem::None
                                                        : FormatProblem::AsciiStringNeedsChar8Pointer;
    case 's':
    case 'S':
      return IsPointerOrNull(A, ArgClass::Utf16Pointer) ? FormatProblem::None
                                                        : FormatProblem::Utf16StringNeedsChar16Pointer;
    case 'g':
      return IsPointerOrNull(A, ArgClass::GuidPointer) ? FormatProblem::None : FormatProblem::GuidNeedsGuidPointer;
    case 't':
      return IsPointerOrNull(A, ArgClass::TimePointer) ? FormatProblem::None : FormatProblem::TimeNeedsTimePointer;
    case 'r': return Integer && A.Size == 8 && !A.Signed ? FormatProblem::None : FormatProblem::StatusNeedsEfiStatus;
    default: return FormatProblem::None;
  }
}

constexpr bool TakesArgument(UINT32 C) {
  // clang-format off
  switch (C) {
    case 'a': case 's': case 'S': case 'c': case 'd': case 'u': case 'x': case 'X':
    case 'p': case 'g': case 't': case 'r':
      return true;
    default:
      return false;
  }
  // clang-format on
}

// Reads Format (at most Limit characters, stopping at a zero) as the engine
// does and checks each argument it would take against Args[0..Count).
template <typename Char>
constexpr FormatProblem CheckFormat(const Char* Format, UINTN Limit, const ArgShape* Args, UINTN Count) {
  UINTN Next = 0;
  UINTN i = 0;
  auto At = [&](UINTN Index) -> UINT32 { return Index < Limit ? UINT32(Format[Index]) : 0; };
  while (At(i) != 0) {
    if (At(i) != '%') {
      ++i;
      continue;
    }
    ++i;
    bool Long = false;
    UINT32 C = 0;
    // Flags, width and precision, in any order, up to the conversion.
    for (;; ++i) {
      C = At(i);
      if (C == ' ' || C == '+' || C == '-' || C == ',' || C == '.' || (C >= '0' && C <= '9')) continue;
      if (C == 'l' || C == 'L') {
        Long = true;
        continue;
      }
      if (C == '*') {
        if (Next == Count) return FormatProblem::TooFewArguments;
        if (Args[Next].Class != ArgClass::Integer) return FormatProblem::StarNeedsInteger;
        ++Next;
        continue;
      }
      break;
    }
    if (C == 0) break;  // the format ends inside the directive
    ++i;
    if (!TakesArgument(C)) continue;
    if (Next == Count) return FormatProblem::TooFewArguments;
    const FormatProblem Problem = CheckArgument(C, Long, Args[Next]);
    if (Problem != FormatProblem::None) return Problem;
    ++Next;
  }
  return Next == Count ? FormatProblem::None : FormatProblem::TooManyArguments;
}

// Declared and never defined: a checked format that breaks a rule calls one
// of these in a constant evaluation, which the compiler rejects and names.
namespace format_error {
void FormatConsumesMoreArgumentsThanGiven();
void FormatConsumesFewerArgumentsThanGiven();
void StarWidthOrPrecisionNeedsAnInteger();
void NumberDirectiveNeedsAnInteger();
void LongNumberDirectiveNeedsA64BitValue();
void Value64BitNeedsLongDirective();
void CharacterDirectiveNeedsAnIntegerOfAtMost32Bits();
void PointerDirectiveNeedsAPointerOr64BitValue();
void AsciiStringDirectiveNeedsACHAR8Pointer();
void Utf16StringDirectiveNeedsACHAR16Pointer();
void GuidDirectiveNeedsAnEFI_GUIDPointer();
void TimeDirectiveNeedsAnEFI_TIMEPointer();
void StatusDirectiveNeedsAnEFI_STATUS();
}  // namespace format_error

consteval void ReportFormatProblem(FormatProblem Problem) {
  switch (Problem) {
    case FormatProblem::None: break;
    case FormatProblem::TooFewArguments: format_error::FormatConsumesMoreArgumentsThanGiven(); break;
    case FormatProblem::TooManyArguments: format_error::FormatConsumesFewerArgumentsThanGiven(); break;
    case FormatProblem::StarNeedsInteger: format_error::StarWidthOrPrecisionNeedsAnInteger(); break;
    case FormatProblem::NumberNeedsInteger: format_error::NumberDirectiveNeedsAnInteger(); break;
    case FormatProblem::LongNumberNeeds64Bits: format_error::LongNumberDirectiveNeedsA64BitValue(); break;
    case FormatProblem::NumberWiderThan32BitsNeedsL: format_error::Value64BitNeedsLongDirective(); break;
    case FormatProblem::CharacterNeedsInteger: format_error::CharacterDirectiveNeedsAnIntegerOfAtMost32Bits(); break;
    case FormatProblem::PointerValueNeeds64Bits: format_error::PointerDirectiveNeedsAPointerOr64BitValue(); break;
    case FormatProblem::AsciiStringNeedsChar8Pointer: format_error::AsciiStringDirectiveNeedsACHAR8Pointer(); break;
    case FormatProblem::Utf16StringNeedsChar16Pointer: format_error::Utf16StringDirectiveNeedsACHAR16Pointer(); break;
    case FormatProblem::GuidNeedsGuidPointer: format_error::GuidDirectiveNeedsAnEFI_GUIDPointer(); break;
    case FormatProblem::TimeNeedsTimePointer: format_error::TimeDirectiveNeedsAnEFI_TIMEPointer(); break;
    case FormatProblem::StatusNeedsEfiStatus: format_error::StatusDirectiveNeedsAnEFI_STATUS(); break;
  }
}

template <typename T>
struct TypeIdentity {
  using Type = T;
};
// Keeps a parameter out of template argument deduction, so that the
// argument types come from the arguments alone.
template <typename T>
using NoDeduce = typename TypeIdentity<T>::Type;

}  // namespace print_detail

// A format of Char characters checked against the argument types Args.
template <typename Char, typename... Args>
struct CheckedFormat {
  const Char* Text;

  template <UINTN N>
  consteval CheckedFormat(const Char (&Literal)[N]) : Text(Literal) {
    print_detail::ReportFormatProblem(
        print_detail::CheckFormat(Literal, N, print_detail::ShapeList<Args...>::Items, sizeof...(Args)));
  }
};

// A format known only at run time, passed unchecked.
template <typename Char>
struct RuntimeFormat {
  const Char* Text;
  explicit constexpr RuntimeFormat(const Char* Format) : Text(Format) {}
};

// Whether Format fits arguments of the types Args, for formats kept in
// constant tables: static_assert(FormatFits<UINT32>(Table[i])).
template <typename... Args, typename Char>
constexpr bool FormatFits(const Char* Format) {
  return print_detail::CheckFormat(Format, ~UINTN(0), print_detail::ShapeList<Args...>::Items, sizeof...(Args)) ==
         print_detail::FormatProblem::None;
}
