# Embeds a file into the executable through the assembler, so that large or binary files need
# no C++ array: the symbol marks its first byte, SYMBOL_end the byte after it, and a NUL byte
# follows, so text files can be read as C strings.
function(embed_file target file symbol)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.S")
  file(CONFIGURE OUTPUT "${source}" CONTENT "\
    .section .rodata
    .global ${symbol}
    .global ${symbol}_end
    .balign 16
${symbol}:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${source}")
endfunction()
