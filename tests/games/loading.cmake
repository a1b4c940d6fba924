# Content loading: CRC-32, the archive readers and the ROM search. zlib serves
# only as the tests' reference CRC; the fixtures are made by Debian's zip and 7z.
find_package(ZLIB REQUIRED)

vesk_add_test(test_crc32
  SOURCES crc32_test.cpp
  LIBS vesk_games ZLIB::ZLIB)

vesk_add_test(test_archive
  SOURCES archive_test.cpp seven_zip_writer.cpp
  LIBS vesk_games ZLIB::ZLIB)

vesk_add_test(test_rom_search
  SOURCES rom_search_test.cpp seven_zip_writer.cpp
  LIBS vesk_games ZLIB::ZLIB)

# Section assembly, the missing-file listing and whole sets of the built-in list.
vesk_add_test(test_sections
  SOURCES sections_test.cpp missing_files_test.cpp
  LIBS vesk_games ZLIB::ZLIB)

# A whole built-in set from stand-in files, loaded, checked by vesk-romcheck and listed.
vesk_add_test(test_whole_set
  SOURCES whole_set_test.cpp
  LIBS vesk_games ZLIB::ZLIB)
if(TARGET vesk-romcheck)
  add_dependencies(test_whole_set vesk-romcheck)
endif()
