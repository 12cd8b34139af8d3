# Copies the brand font files from the pinned npm packages into the program folder's
# assets/fonts under the names the program looks for, with their licences.
# cmake -DSRC=<project root> -DDST=<program folder> -P stage_fonts.cmake
# A missing package is skipped: the program then draws with the system font.
set(pkgs ${SRC}/node_modules/@expo-google-fonts)
set(fonts
  "bebas-neue/400Regular/BebasNeue_400Regular.ttf=BebasNeue-Regular.ttf"
  "montserrat/400Regular/Montserrat_400Regular.ttf=Montserrat-Regular.ttf"
  "montserrat/700Bold/Montserrat_700Bold.ttf=Montserrat-Bold.ttf"
  "poppins/400Regular/Poppins_400Regular.ttf=Poppins-Regular.ttf"
  "poppins/700Bold/Poppins_700Bold.ttf=Poppins-Bold.ttf")
set(licences
  "bebas-neue/LICENSE_FONT=OFL-BebasNeue.txt"
  "montserrat/LICENSE_FONT=OFL-Montserrat.txt"
  "poppins/LICENSE_FONT=OFL-Poppins.txt")
file(MAKE_DIRECTORY ${DST}/assets/fonts)
foreach(pair IN LISTS fonts licences)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  if(EXISTS ${pkgs}/${from})
    file(COPY_FILE ${pkgs}/${from} ${DST}/assets/fonts/${to} ONLY_IF_DIFFERENT)
  else()
    message(STATUS "stage_fonts: ${from} missing (run scripts/setup)")
  endif()
endforeach()
