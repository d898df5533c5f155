/*
 * pdf_check.h -- a strict structural check of the converter's PDF output,
 * used by the validating fuzz target and by the tests that prove the check
 * itself finds each kind of damage.
 */
#ifndef KESTRAN_PDF_CHECK_H
#define KESTRAN_PDF_CHECK_H

#include <string>

/* Checks one whole PDF file as the converter writes it: the header, the
   trailer and startxref; every cross-reference entry pointing at "N 0 obj";
   every stream's /Length ending right before "endstream"; Flate data that
   inflates to its end marker with nothing but white space behind it; every
   inline image's data having the size its /W and /H give; every number in
   object text and content streams being a plain PDF number within the
   32-bit integer range.  Returns an empty text when the file passes, else
   a description of the first fault. */
std::string PdfCheck(const std::string &pdf);

#endif
