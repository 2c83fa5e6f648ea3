/* A stand-in PDFium that lacks FPDF_GetLastError, to reach the missing-entry path. */
#include <stddef.h>

void FPDF_InitLibrary(void) {}
void FPDF_DestroyLibrary(void) {}
/* Returns NULL whatever the buffer, size or password, so every document load fails. */
void *FPDF_LoadMemDocument64(const void *data, size_t size, const char *password) {
  (void)data;
  (void)size;
  (void)password;
  return NULL;
}
void FPDF_CloseDocument(void *d) { (void)d; }
/* Reports zero pages for any handle. */
int FPDF_GetPageCount(void *d) {
  (void)d;
  return 0;
}
/* Returns NULL for every handle and page index. */
void *FPDF_LoadPage(void *d, int i) {
  (void)d;
  (void)i;
  return NULL;
}
void FPDF_ClosePage(void *p) { (void)p; }
double FPDF_GetPageWidth(void *p) {
  (void)p;
  return 0.0;
}
double FPDF_GetPageHeight(void *p) {
  (void)p;
  return 0.0;
}
/* Returns NULL for every size, format and stride, so no bitmap is ever created. */
void *FPDFBitmap_CreateEx(int w, int h, int f, void *s, int st) {
  (void)w;
  (void)h;
  (void)f;
  (void)s;
  (void)st;
  return NULL;
}
void FPDFBitmap_Destroy(void *b) { (void)b; }
/* Draws nothing and returns 0 for any rectangle. */
int FPDFBitmap_FillRect(void *b, int l, int t, int w, int h, unsigned long c) {
  (void)b;
  (void)l;
  (void)t;
  (void)w;
  (void)h;
  (void)c;
  return 0;
}
void FPDF_RenderPageBitmap(void *b, void *p, int x, int y, int w, int h, int r, int f) {
  (void)b;
  (void)p;
  (void)x;
  (void)y;
  (void)w;
  (void)h;
  (void)r;
  (void)f;
}
