[playlist]
File1=http://r.example/s
Title1=Radio
Length1=-1
File2=music\a.mp3
NumberOfEntries=2
Version=2
