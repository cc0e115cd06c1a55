#ifndef JX_EXPORT_H
#define JX_EXPORT_H

// Marks the classes and functions that libjx.so exports; everything else is
// built with hidden visibility.
#if defined(__GNUC__)
#define JX_API __attribute__((visibility("default")))
#else
#define JX_API
#endif

#endif
