# Copies the real artwork that exists in SOURCE over the stand-ins in DEST.
file(GLOB pictures "${SOURCE}/*.png")
foreach(picture IN LISTS pictures)
  file(COPY "${picture}" DESTINATION "${DEST}")
endforeach()
