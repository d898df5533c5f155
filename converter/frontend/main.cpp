/* kestran32 -- converts one PCL 5 print job into a PDF 1.2 file. */
#include "frontend.h"

int main(int argc, char **argv)
{
    return KestranMain(argc, argv);
}
