pelmo_bench(pdf_load DEPS pelmo_image pelmo_test_support)
# The program loads PDFium and the system renderer only from its own folder.
pelmo_copy_pdfium(bench_pdf_load)
pelmo_copy_system_pdf(bench_pdf_load)
