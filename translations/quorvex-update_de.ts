<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Search for device</source>
        <translation>Nach Gerät suchen</translation>
    </message>
    <message>
        <source>Output window...</source>
        <translation>Ausgabefenster...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Update log</source>
        <translation>Update-Protokoll</translation>
    </message>
    <message>
        <source>The steps of the update, one a line</source>
        <translation>Die Schritte des Updates, einer pro Zeile</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Update-Fortschritt</translation>
    </message>
    <message>
        <source>Hold %1 and insert %2</source>
        <translation>%1 gedrückt halten und %2 einstecken</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Unerwartetes Argument „%1“.</translation>
    </message>
</context>
<context>
    <name>quorvex-update</name>
    <message>
        <source>%1 controller: %2 %3, %4 up to date, %5 failed</source>
        <translation>%1 Controller: %2 %3, %4 aktuell, %5 fehlgeschlagen</translation>
    </message>
    <message>
        <source>%1 controllers: %2 %3, %4 up to date, %5 failed</source>
        <translation>%1 Controller: %2 %3, %4 aktuell, %5 fehlgeschlagen</translation>
    </message>
    <message>
        <source>Waiting for %1 controllers in update mode (%2 so far): hold %3 while plugging one in.</source>
        <translation>Warte auf %1-Controller im Update-Modus (bisher %2): %3 gedrückt halten und einen einstecken.</translation>
    </message>
    <message>
        <source>Add --force to replace the file.</source>
        <translation>Mit --force wird die Datei ersetzt.</translation>
    </message>
    <message>
        <source>This help, or with COMMAND that command&apos;s options.</source>
        <translation>Diese Hilfe, mit BEFEHL die Optionen dieses Befehls.</translation>
    </message>
    <message>
        <source>%1 needs a file name as %2</source>
        <translation>%1 braucht einen Dateinamen als %2</translation>
    </message>
    <message>
        <source>--quiet and --verbose exclude each other</source>
        <translation>--quiet und --verbose schließen einander aus</translation>
    </message>
    <message>
        <source>Unknown option &apos;%1&apos;.</source>
        <translation>Unbekannte Option „%1“.</translation>
    </message>
    <message>
        <source>Unknown options: %1.</source>
        <translation>Unbekannte Optionen: %1.</translation>
    </message>
</context>
</TS>
