// The C++ headers' configuration, as installed for glibc, adapted to musl for
// the static module (cmake/musl.cmake). This folder is searched before the
// compiler's own, so that every C++ header comes through here first.
//
// Only declarations need to agree: the module calls none of the runtime's
// locale, stream or thread code, and the link fails if it comes to (musl has
// none of the glibc functions that code calls).
#ifndef QOX_MUSL_CXX_CONFIG_H
#define QOX_MUSL_CXX_CONFIG_H

// The OS configuration asks for glibc's version; musl is no glibc, so none of
// its version-dependent paths are taken.
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif

#include_next <bits/c++config.h>

// glibc extensions that musl does not have: the inline code of <mutex> and
// <shared_mutex> (which C++20's <memory> brings in) falls back to the POSIX
// calls.
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

// glibc's spelling of locale_t, named by the locale headers that <memory>
// brings in through <ostream>.
#define __locale_t locale_t

// The character classes of glibc's <ctype.h>, which the ctype facet's header
// names. Any distinct bits serve: the facet itself is never linked.
#ifndef _ISupper
#define _ISupper (1 << 0)
#define _ISlower (1 << 1)
#define _ISalpha (1 << 2)
#define _ISdigit (1 << 3)
#define _ISxdigit (1 << 4)
#define _ISspace (1 << 5)
#define _ISprint (1 << 6)
#define _ISgraph (1 << 7)
#define _ISblank (1 << 8)
#define _IScntrl (1 << 9)
#define _ISpunct (1 << 10)
#define _ISalnum (1 << 11)
#endif

#endif
