/* A stand-in for the settings library, for tests.
 *
 * TONECUT_DIZIVE_VALUES holds "Section/Key=value" pairs separated by ';' and
 * gives the values it returns; any other key gets the default. When
 * TONECUT_DIZIVE_LOG names a file, every lookup appends "Section/Key" and a
 * newline to it, so that a test sees the order of lookups. Built without
 * TONECUT_DIZIVE_EXPORT it exports a differently named function, to stand for
 * a settings library that lacks the export. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef TONECUT_DIZIVE_EXPORT
#define LOOKUP_NAME ViDedIdavedeRav
#else
#define LOOKUP_NAME SomethingElseEntirely
#endif

__attribute__((visibility("default"))) int LOOKUP_NAME(const char* section, const char* key, int defaultValue) {
  const char* logPath = getenv("TONECUT_DIZIVE_LOG");
  if (logPath != NULL && *logPath != '\0') {
    FILE* log = fopen(logPath, "a");
    if (log != NULL) {
      fprintf(log, "%s/%s\n", section, key);
      fclose(log);
    }
  }
  const char* values = getenv("TONECUT_DIZIVE_VALUES");
  if (values == NULL) return defaultValue;
  char name[256];
  snprintf(name, sizeof name, "%s/%s=", section, key);
  const size_t nameLength = strlen(name);
  for (const char* at = values; at != NULL && *at != '\0';) {
    if (strncmp(at, name, nameLength) == 0) return (int)strtol(at + nameLength, NULL, 10);
    at = strchr(at, ';');
    if (at != NULL) ++at;
  }
  return defaultValue;
}
