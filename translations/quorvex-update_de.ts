<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>LogWords</name>
    <message>
        <source>Memory allocation failed
</source>
        <translation>Speicher konnte nicht reserviert werden
</translation>
    </message>
    <message>
        <source>lib usb init failed
</source>
        <translation>libusb konnte nicht gestartet werden
</translation>
    </message>
    <message>
        <source>Waiting for %1 in update mode: hold %2 while plugging it in.
</source>
        <translation>Warte auf %1 im Update-Modus: Halten Sie beim Einstecken %2 gedrückt.
</translation>
    </message>
    <message>
        <source>error occurred: %1</source>
        <translation>Fehler aufgetreten: %1</translation>
    </message>
    <message>
        <source>The controller&apos;s bootloader does not fit: %1.
</source>
        <translation>Der Bootloader des Controllers passt nicht: %1.
</translation>
    </message>
    <message>
        <source>Detected %1
</source>
        <translation>%1 erkannt
</translation>
    </message>
    <message>
        <source>Checking for update...
</source>
        <translation>Suche nach Update...
</translation>
    </message>
    <message>
        <source>Net error: %1
</source>
        <translation>Netzwerkfehler: %1
</translation>
    </message>
    <message>
        <source>%1 port %2: %3
</source>
        <translation>%1 Port %2: %3
</translation>
    </message>
    <message>
        <source>Already version %1</source>
        <translation>Bereits Version %1</translation>
    </message>
    <message>
        <source>Error occured: %1
</source>
        <translation>Fehler aufgetreten: %1
</translation>
    </message>
    <message>
        <source>Downloaded new version %1
</source>
        <translation>Neue Version %1 heruntergeladen
</translation>
    </message>
    <message>
        <source>Programming...
</source>
        <translation>Schreibe...
</translation>
    </message>
    <message>
        <source>Successfully programmed
</source>
        <translation>Erfolgreich geschrieben
</translation>
    </message>
    <message>
        <source>Verifying...
</source>
        <translation>Prüfe...
</translation>
    </message>
    <message>
        <source>Verify failed at 0x%1
</source>
        <translation>Prüfung fehlgeschlagen bei 0x%1
</translation>
    </message>
    <message>
        <source>Reading the flash...
</source>
        <translation>Lese den Flash-Speicher...
</translation>
    </message>
    <message>
        <source>Saved %1 bytes to %2
</source>
        <translation>%1 Bytes in %2 gespeichert
</translation>
    </message>
    <message>
        <source>it has no DFU functional descriptor</source>
        <translation>er hat keinen DFU-Funktionsdeskriptor</translation>
    </message>
    <message>
        <source>it does not take downloads</source>
        <translation>er nimmt keine Downloads an</translation>
    </message>
    <message>
        <source>it does not allow uploads</source>
        <translation>er erlaubt keine Uploads</translation>
    </message>
    <message>
        <source>its DFU version is 0x%1, not DfuSe (0x%2)</source>
        <translation>seine DFU-Version ist 0x%1, nicht DfuSe (0x%2)</translation>
    </message>
    <message>
        <source>it takes %1-byte transfers, fewer than the %2-byte blocks</source>
        <translation>er nimmt Übertragungen von %1 Bytes, weniger als die Blöcke von %2 Bytes</translation>
    </message>
    <message>
        <source>Info block at 0x%1</source>
        <translation>Infoblock bei 0x%1</translation>
    </message>
    <message>
        <source>Set address 0x%1</source>
        <translation>Adresse 0x%1 setzen</translation>
    </message>
    <message>
        <source>Erase at 0x%1</source>
        <translation>Löschen bei 0x%1</translation>
    </message>
    <message>
        <source>Block %1 at 0x%2</source>
        <translation>Block %1 bei 0x%2</translation>
    </message>
    <message>
        <source>the write took longer than the %1 s it may take</source>
        <translation>das Schreiben dauerte länger als die erlaubten %1 s</translation>
    </message>
    <message>
        <source>%1: %2
</source>
        <translation>%1: %2
</translation>
    </message>
    <message>
        <source>the controller is gone</source>
        <translation>der Controller ist nicht mehr da</translation>
    </message>
    <message>
        <source>no answer within %1 s</source>
        <translation>keine Antwort innerhalb von %1 s</translation>
    </message>
    <message>
        <source>the controller stalled the request</source>
        <translation>der Controller hat die Anfrage blockiert (Stall)</translation>
    </message>
    <message>
        <source>USB error %1</source>
        <translation>USB-Fehler %1</translation>
    </message>
    <message>
        <source>the controller answered state 0x%1, which DFU 1.1 does not have</source>
        <translation>der Controller meldete den Zustand 0x%1, den es in DFU 1.1 nicht gibt</translation>
    </message>
    <message>
        <source>the controller sent %1 bytes</source>
        <translation>der Controller sandte %1 Bytes</translation>
    </message>
    <message>
        <source>the controller answered %1 in %2</source>
        <translation>der Controller antwortete %1 in %2</translation>
    </message>
</context>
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
    <message>
        <source>Do you want to start the update process?</source>
        <translation>Möchten Sie das Update starten?</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>The window will close when the write has finished: stopping it now would leave the controller half-written.
</source>
        <translation>Das Fenster schließt sich, wenn das Schreiben beendet ist: Jetzt abzubrechen ließe den Controller halb beschrieben zurück.
</translation>
    </message>
    <message>
        <source>Save Log…</source>
        <translation>Protokoll speichern…</translation>
    </message>
    <message>
        <source>Save Log</source>
        <translation>Protokoll speichern</translation>
    </message>
    <message>
        <source>The log could not be saved.</source>
        <translation>Das Protokoll konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 Update Tool</source>
        <translation>%1 Update Tool</translation>
    </message>
    <message>
        <source>%1 was not found.</source>
        <translation>%1 wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Please check that the device is connected and make sure that you hold %1 on the controller when plugging in.</source>
        <translation>Prüfen Sie, ob das Gerät angeschlossen ist, und halten Sie beim Einstecken %1 am Controller gedrückt.</translation>
    </message>
    <message>
        <source>You don&apos;t have enough security privileges.</source>
        <translation>Sie haben nicht genügend Zugriffsrechte.</translation>
    </message>
    <message>
        <source>Please start the application with sudo or add a rule for %1 in /etc/udev/rules.d/.</source>
        <translation>Starten Sie das Programm mit sudo, oder legen Sie eine Regel für %1 in /etc/udev/rules.d/ an.</translation>
    </message>
    <message>
        <source>%1 could not be opened. Error message: %2</source>
        <translation>%1 konnte nicht geöffnet werden. Fehlermeldung: %2</translation>
    </message>
    <message>
        <source>Error code: %1</source>
        <translation>Fehlercode: %1</translation>
    </message>
    <message>
        <source>No devices found.</source>
        <translation>Keine Geräte gefunden.</translation>
    </message>
    <message>
        <source>%1 is ready.</source>
        <translation>%1 ist bereit.</translation>
    </message>
</context>
<context>
    <name>OutcomeWords</name>
    <message>
        <source>The controller stays in update mode: do not unplug it, %1</source>
        <translation>Der Controller bleibt im Update-Modus: Ziehen Sie ihn nicht ab, %1</translation>
    </message>
    <message>
        <source>Nothing was written and the controller restarts with its current firmware. To try again, hold %1 while plugging it in and %2</source>
        <translation>Es wurde nichts geschrieben, und der Controller startet mit seiner bisherigen Firmware neu. Für einen neuen Versuch halten Sie beim Einstecken %1 gedrückt und %2</translation>
    </message>
    <message>
        <source>The new firmware is written and the controller restarts with it.</source>
        <translation>Die neue Firmware ist geschrieben, und der Controller startet mit ihr neu.</translation>
    </message>
    <message>
        <source>The new firmware is written; as asked, the run stopped there, without reading it back or restarting the controller: unplug it and plug it in again to start the new firmware.</source>
        <translation>Die neue Firmware ist geschrieben; wie verlangt endete der Lauf dort, ohne Rücklesen und ohne Neustart des Controllers: Ziehen Sie ihn ab und stecken Sie ihn wieder ein, um die neue Firmware zu starten.</translation>
    </message>
    <message>
        <source>The new firmware is written, but the controller did not confirm the request to restart: unplug it and plug it in again to start the new firmware.</source>
        <translation>Die neue Firmware ist geschrieben, aber der Controller hat den Neustart nicht bestätigt: Ziehen Sie ihn ab und stecken Sie ihn wieder ein, um die neue Firmware zu starten.</translation>
    </message>
    <message>
        <source>The controller already has the newest firmware: nothing to do.</source>
        <translation>Der Controller hat bereits die neueste Firmware: Nichts zu tun.</translation>
    </message>
    <message>
        <source>The tool ran out of memory: close other programs, then %1</source>
        <translation>Dem Programm ist der Speicher ausgegangen: Schließen Sie andere Programme, dann %1</translation>
    </message>
    <message>
        <source>USB could not be used: restart the tool, then %1</source>
        <translation>USB konnte nicht benutzt werden: Starten Sie das Programm neu, dann %1</translation>
    </message>
    <message>
        <source>The update was stopped before anything was written.</source>
        <translation>Das Update wurde angehalten, bevor etwas geschrieben wurde.</translation>
    </message>
    <message>
        <source>This user may not open the controller: install the udev rule 60-quorvex-update-tool.rules and log in at this computer&apos;s seat, or use sudo; then %1</source>
        <translation>Dieser Benutzer darf den Controller nicht öffnen: Installieren Sie die udev-Regel 60-quorvex-update-tool.rules und melden Sie sich direkt an diesem Rechner an, oder verwenden Sie sudo; dann %1</translation>
    </message>
    <message>
        <source>Another program is using the controller: close it, then %1</source>
        <translation>Ein anderes Programm benutzt den Controller: Schließen Sie es, dann %1</translation>
    </message>
    <message>
        <source>The controller could not be taken over: unplug it, hold %1 while plugging it in again and %2</source>
        <translation>Der Controller konnte nicht übernommen werden: Ziehen Sie ihn ab, halten Sie beim erneuten Einstecken %1 gedrückt und %2</translation>
    </message>
    <message>
        <source>The controller was disconnected. Hold %1 while plugging it in again and %2</source>
        <translation>Der Controller wurde getrennt. Halten Sie beim erneuten Einstecken %1 gedrückt und %2</translation>
    </message>
    <message>
        <source>The controller stopped answering. %1 If it fails again, unplug it, hold %2 while plugging it in and %3</source>
        <translation>Der Controller antwortet nicht mehr. %1 Scheitert es erneut, ziehen Sie ihn ab, halten Sie beim Einstecken %2 gedrückt und %3</translation>
    </message>
    <message>
        <source>The controller&apos;s info block could not be read, so the update server was not asked. %1</source>
        <translation>Der Infoblock des Controllers konnte nicht gelesen werden, daher wurde der Update-Server nicht gefragt. %1</translation>
    </message>
    <message>
        <source>Writing the new firmware failed, so it was not started. %1</source>
        <translation>Das Schreiben der neuen Firmware ist fehlgeschlagen, daher wurde sie nicht gestartet. %1</translation>
    </message>
    <message>
        <source>The update server could not be found: check that this computer is connected to the internet. %1</source>
        <translation>Der Update-Server wurde nicht gefunden: Prüfen Sie, ob dieser Rechner mit dem Internet verbunden ist. %1</translation>
    </message>
    <message>
        <source>The update server could not be reached or refused the connection. %1</source>
        <translation>Der Update-Server war nicht erreichbar oder hat die Verbindung abgelehnt. %1</translation>
    </message>
    <message>
        <source>The update server did not answer in time. %1</source>
        <translation>Der Update-Server hat nicht rechtzeitig geantwortet. %1</translation>
    </message>
    <message>
        <source>The update server did not send an update package. %1</source>
        <translation>Der Update-Server hat kein Update-Paket gesendet. %1</translation>
    </message>
    <message>
        <source>The update server reported the error above. %1</source>
        <translation>Der Update-Server hat den obigen Fehler gemeldet. %1</translation>
    </message>
    <message>
        <source>The update package arrived damaged or incomplete. %1</source>
        <translation>Das Update-Paket kam beschädigt oder unvollständig an. %1</translation>
    </message>
    <message>
        <source>No controller in update mode was found: hold %1 while plugging it in, then try again.</source>
        <translation>Kein Controller im Update-Modus gefunden: Halten Sie beim Einstecken %1 gedrückt und versuchen Sie es dann erneut.</translation>
    </message>
    <message>
        <source>The flash read back differs from the new firmware, so it was not started. %1</source>
        <translation>Der zurückgelesene Flash-Speicher weicht von der neuen Firmware ab, daher wurde sie nicht gestartet. %1</translation>
    </message>
    <message>
        <source>Reading back refused: this controller does not allow reading its flash.</source>
        <translation>Rücklesen abgelehnt: Dieser Controller erlaubt nicht, seinen Flash-Speicher zu lesen.</translation>
    </message>
    <message>
        <source>Reading the flash failed: the controller refused a block. %1</source>
        <translation>Das Lesen des Flash-Speichers ist fehlgeschlagen: Der Controller hat einen Block abgelehnt. %1</translation>
    </message>
    <message>
        <source>The controller&apos;s flash was saved; install the file to restore it.</source>
        <translation>Der Flash-Speicher des Controllers wurde gesichert; installieren Sie die Datei, um ihn wiederherzustellen.</translation>
    </message>
    <message>
        <source>The backup file exists or could not be written; nothing was saved.</source>
        <translation>Die Sicherungsdatei existiert bereits oder konnte nicht geschrieben werden; es wurde nichts gesichert.</translation>
    </message>
    <message>
        <source>The controller left update mode and starts its firmware.</source>
        <translation>Der Controller hat den Update-Modus verlassen und startet seine Firmware.</translation>
    </message>
    <message>
        <source>The controller did not leave update mode: unplug it and plug it in again to start its firmware, or %1</source>
        <translation>Der Controller hat den Update-Modus nicht verlassen: Ziehen Sie ihn ab und stecken Sie ihn wieder ein, um seine Firmware zu starten, oder %1</translation>
    </message>
    <message>
        <source>Nothing was written; the controller stays in update mode.</source>
        <translation>Es wurde nichts geschrieben; der Controller bleibt im Update-Modus.</translation>
    </message>
    <message>
        <source>This controller&apos;s bootloader does not offer what the tool needs, so nothing was sent to it; trying again will not change that.</source>
        <translation>Der Bootloader dieses Controllers bietet nicht, was das Programm braucht, daher wurde ihm nichts gesendet; ein neuer Versuch ändert daran nichts.</translation>
    </message>
</context>
<context>
    <name>OutputUtility</name>
    <message>
        <source>click &quot;Search for device&quot; again.</source>
        <translation>klicken Sie erneut auf „Nach Gerät suchen“.</translation>
    </message>
    <message>
        <source>search once more.</source>
        <translation>suchen Sie noch einmal.</translation>
    </message>
</context>
<context>
    <name>PackageWords</name>
    <message>
        <source>its image is empty</source>
        <translation>sein Image ist leer</translation>
    </message>
    <message>
        <source>its header announces %1 image bytes, but it holds %2</source>
        <translation>sein Kopf kündigt %1 Image-Bytes an, es enthält aber %2</translation>
    </message>
    <message>
        <source>its checksum does not match its image</source>
        <translation>seine Prüfsumme passt nicht zu seinem Image</translation>
    </message>
    <message>
        <source>there is no such file</source>
        <translation>diese Datei gibt es nicht</translation>
    </message>
    <message>
        <source>it is not a file</source>
        <translation>es ist keine Datei</translation>
    </message>
    <message>
        <source>it is longer than %1 bytes</source>
        <translation>es ist länger als %1 Bytes</translation>
    </message>
    <message>
        <source>it cannot be read</source>
        <translation>es kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>it is shorter than the %1-byte header</source>
        <translation>es ist kürzer als der Kopf von %1 Bytes</translation>
    </message>
    <message>
        <source>Not saving to %1: %2</source>
        <translation>Nicht in %1 gespeichert: %2</translation>
    </message>
    <message>
        <source>it exists</source>
        <translation>sie existiert bereits</translation>
    </message>
    <message>
        <source>it cannot be written there</source>
        <translation>sie kann dort nicht geschrieben werden</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Unerwartetes Argument „%1“.</translation>
    </message>
    <message>
        <source>Updates the firmware of the %1 controller.</source>
        <translation>Aktualisiert die Firmware des %1-Controllers.</translation>
    </message>
    <message>
        <source>%1: no usable display, so the window cannot open. Run it in a desktop session, or set DISPLAY or WAYLAND_DISPLAY.</source>
        <translation>%1: keine nutzbare Anzeige, daher kann sich das Fenster nicht öffnen. Starten Sie es in einer Desktop-Sitzung, oder setzen Sie DISPLAY oder WAYLAND_DISPLAY.</translation>
    </message>
    <message>
        <source>Try --help.</source>
        <translation>Siehe --help.</translation>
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
        <translation>Warte auf %1-Controller im Update-Modus (bisher %2): Halten Sie beim Einstecken eines Controllers %3 gedrückt.</translation>
    </message>
    <message>
        <source>Add --force to replace the file.</source>
        <translation>Mit --force wird die Datei ersetzt.</translation>
    </message>
    <message>
        <source>This help, or with COMMAND that command&apos;s options.</source>
        <translation>Diese Hilfe, mit COMMAND die Optionen dieses Befehls.</translation>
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
    <message>
        <source>lib usb init failed</source>
        <translation>libusb konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>List the controllers in update mode: port path, serial number, bus and address.</source>
        <translation>Die Controller im Update-Modus auflisten: Portpfad, Seriennummer, Bus und Adresse.</translation>
    </message>
    <message>
        <source>Ask the update server whether a newer firmware exists; writes nothing.</source>
        <translation>Den Update-Server fragen, ob es eine neuere Firmware gibt; schreibt nichts.</translation>
    </message>
    <message>
        <source>The whole update, as the window does it: ask the update server, write a newer image.</source>
        <translation>Das ganze Update, wie das Fenster es macht: den Update-Server fragen, ein neueres Image schreiben.</translation>
    </message>
    <message>
        <source>The update package file to write.</source>
        <translation>Die zu schreibende Update-Paketdatei.</translation>
    </message>
    <message>
        <source>Write a local update package file, judged as one from the server; no server contact.</source>
        <translation>Eine lokale Update-Paketdatei schreiben, geprüft wie eine vom Server; kein Kontakt zum Server.</translation>
    </message>
    <message>
        <source>Read the whole image area of the flash into FILE, an update package that install restores.</source>
        <translation>Den ganzen Image-Bereich des Flash-Speichers in FILE lesen, ein Update-Paket, das install wiederherstellt.</translation>
    </message>
    <message>
        <source>Make the controller leave update mode and start its firmware.</source>
        <translation>Den Controller den Update-Modus verlassen und seine Firmware starten lassen.</translation>
    </message>
    <message>
        <source>No controller in update mode has the port path or serial number &apos;%1&apos;: &apos;quorvex-update list&apos; shows them.</source>
        <translation>Kein Controller im Update-Modus hat den Portpfad oder die Seriennummer „%1“: „quorvex-update list“ zeigt sie.</translation>
    </message>
    <message>
        <source>%1 controllers are in update mode: choose one with --device ID.</source>
        <translation>%1 Controller sind im Update-Modus: Wählen Sie einen mit --device ID.</translation>
    </message>
    <message>
        <source>%1 controllers in update mode have the serial number &apos;%2&apos;: choose one by its port path with --device ID.</source>
        <translation>%1 Controller im Update-Modus haben die Seriennummer „%2“: Wählen Sie einen über seinen Portpfad mit --device ID.</translation>
    </message>
    <message>
        <source>Not started: there is no terminal to ask; add --yes.</source>
        <translation>Nicht begonnen: Es gibt kein Terminal für die Frage; geben Sie --yes an.</translation>
    </message>
    <message>
        <source>verifying</source>
        <translation>prüfen</translation>
    </message>
    <message>
        <source>up to date (version %1)</source>
        <translation>aktuell (Version %1)</translation>
    </message>
    <message>
        <source>update available: version %1, %2 bytes</source>
        <translation>Update verfügbar: Version %1, %2 Bytes</translation>
    </message>
    <message>
        <source>with an update</source>
        <translation>mit Update</translation>
    </message>
    <message>
        <source>Refused %1: %2; nothing was written.</source>
        <translation>%1 abgelehnt: %2; es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The command was stopped; the controller is unchanged.</source>
        <translation>Der Befehl wurde angehalten; der Controller ist unverändert.</translation>
    </message>
    <message>
        <source>reading</source>
        <translation>lesen</translation>
    </message>
    <message>
        <source>done</source>
        <translation>fertig</translation>
    </message>
    <message>
        <source>done or nothing to do (up to date); check: an update is available</source>
        <translation>fertig oder nichts zu tun (aktuell); check: ein Update ist verfügbar</translation>
    </message>
    <message>
        <source>check: up to date, nothing to write</source>
        <translation>check: aktuell, nichts zu schreiben</translation>
    </message>
    <message>
        <source>usage error, several controllers, or no --yes off a terminal</source>
        <translation>Bedienfehler, mehrere Controller, oder kein --yes ohne Terminal</translation>
    </message>
    <message>
        <source>no controller in update mode (or none that --device names)</source>
        <translation>kein Controller im Update-Modus (oder keiner, den --device nennt)</translation>
    </message>
    <message>
        <source>the controller could not be opened, or another program holds it</source>
        <translation>der Controller konnte nicht geöffnet werden, oder ein anderes Programm hält ihn</translation>
    </message>
    <message>
        <source>server unreachable, no answer in time, or an answer without a package</source>
        <translation>Server nicht erreichbar, keine rechtzeitige Antwort, oder eine Antwort ohne Paket</translation>
    </message>
    <message>
        <source>the server answered with an error number</source>
        <translation>der Server antwortete mit einer Fehlernummer</translation>
    </message>
    <message>
        <source>package damaged or unreadable, nothing written</source>
        <translation>Paket beschädigt oder unlesbar, nichts geschrieben</translation>
    </message>
    <message>
        <source>write failed; the controller stays in update mode</source>
        <translation>Schreiben fehlgeschlagen; der Controller bleibt im Update-Modus</translation>
    </message>
    <message>
        <source>read back differs; the controller stays in update mode</source>
        <translation>Zurückgelesenes weicht ab; der Controller bleibt im Update-Modus</translation>
    </message>
    <message>
        <source>the controller does not allow reading its flash</source>
        <translation>der Controller erlaubt nicht, seinen Flash-Speicher zu lesen</translation>
    </message>
    <message>
        <source>the controller failed, went away or did not answer</source>
        <translation>der Controller ist gescheitert, verschwunden oder hat nicht geantwortet</translation>
    </message>
    <message>
        <source>the backup file exists or could not be written</source>
        <translation>die Sicherungsdatei existiert bereits oder konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <source>stopped by Ctrl-C or another stop signal before anything was written</source>
        <translation>durch Strg-C oder ein anderes Stoppsignal angehalten, bevor etwas geschrieben wurde</translation>
    </message>
    <message>
        <source>the question was answered no; nothing written</source>
        <translation>die Frage wurde mit Nein beantwortet; nichts geschrieben</translation>
    </message>
    <message>
        <source>The controller with port path or serial number ID (as list prints them).</source>
        <translation>Der Controller mit dem Portpfad oder der Seriennummer ID (wie list sie ausgibt).</translation>
    </message>
    <message>
        <source>One JSON object per line: log, trace, progress, controller, result (see the manual page).</source>
        <translation>Ein JSON-Objekt pro Zeile: log, trace, progress, controller, result (siehe Handbuchseite).</translation>
    </message>
    <message>
        <source>Also tell the server exchange and the DFU requests; twice: every request.</source>
        <translation>Auch den Austausch mit dem Server und die DFU-Anfragen ausgeben; zweimal: jede Anfrage.</translation>
    </message>
    <message>
        <source>Only errors and the result.</source>
        <translation>Nur Fehler und das Ergebnis.</translation>
    </message>
    <message>
        <source>Print the version.</source>
        <translation>Die Version ausgeben.</translation>
    </message>
    <message>
        <source>Do not ask for confirmation; off a terminal, nothing is written without it.</source>
        <translation>Nicht um Bestätigung fragen; ohne Terminal wird ohne diese Option nichts geschrieben.</translation>
    </message>
    <message>
        <source>Wait up to SECONDS for the controller to appear.</source>
        <translation>Bis zu SECONDS Sekunden auf den Controller warten.</translation>
    </message>
    <message>
        <source>Read the image back after writing it and compare.</source>
        <translation>Das Image nach dem Schreiben zurücklesen und vergleichen.</translation>
    </message>
    <message>
        <source>Replace FILE if it exists.</source>
        <translation>FILE ersetzen, falls es existiert.</translation>
    </message>
    <message>
        <source>Every controller in update mode at once, each line prefixed with its serial number (or port path), then a summary. Exit status: the first failed controller&apos;s in port order, else 0 (check: 1 when every one is up to date).</source>
        <translation>Alle Controller im Update-Modus zugleich, jede Zeile mit seiner Seriennummer (oder seinem Portpfad) davor, dann eine Zusammenfassung. Exit-Status: der des ersten gescheiterten Controllers in Port-Reihenfolge, sonst 0 (check: 1, wenn alle aktuell sind).</translation>
    </message>
    <message>
        <source>Keep running: each controller that comes in update mode once per plugging, its lines prefixed as with --all. Ctrl-C stops waiting, lets writes finish, prints the summary; exit status as with --all, in the order they ended.</source>
        <translation>Weiterlaufen: jeden Controller, der im Update-Modus kommt, einmal pro Einstecken, seine Zeilen versehen wie bei --all. Strg-C beendet das Warten, lässt Schreibvorgänge enden und gibt die Zusammenfassung aus; Exit-Status wie bei --all, in der Reihenfolge ihres Endes.</translation>
    </message>
    <message>
        <source>Exit status:</source>
        <translation>Exit-Status:</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Befehle:</translation>
    </message>
    <message>
        <source>Run &apos;%1 COMMAND --help&apos; for a command&apos;s options.</source>
        <translation>„%1 COMMAND --help“ zeigt die Optionen eines Befehls.</translation>
    </message>
    <message>
        <source>Updates the firmware of the %1 controller in update mode (hold %2 while plugging it in).</source>
        <translation>Aktualisiert die Firmware des %1-Controllers im Update-Modus (beim Einstecken %2 gedrückt halten).</translation>
    </message>
    <message>
        <source>One of the commands below.</source>
        <translation>Einer der Befehle unten.</translation>
    </message>
    <message>
        <source>The command.</source>
        <translation>Der Befehl.</translation>
    </message>
    <message>
        <source>%1 needs one %2</source>
        <translation>%1 braucht ein %2</translation>
    </message>
    <message>
        <source>%1 takes no argument</source>
        <translation>%1 nimmt kein Argument</translation>
    </message>
    <message>
        <source>--wait needs a number of seconds</source>
        <translation>--wait braucht eine Anzahl Sekunden</translation>
    </message>
    <message>
        <source>--device needs a port path or a serial number</source>
        <translation>--device braucht einen Portpfad oder eine Seriennummer</translation>
    </message>
    <message>
        <source>--all and --device exclude each other</source>
        <translation>--all und --device schließen einander aus</translation>
    </message>
    <message>
        <source>--all and --watch exclude each other</source>
        <translation>--all und --watch schließen einander aus</translation>
    </message>
    <message>
        <source>--all takes the controllers in update mode now: --watch waits for them</source>
        <translation>--all nimmt die Controller, die jetzt im Update-Modus sind: --watch wartet auf sie</translation>
    </message>
    <message>
        <source>--watch and --device exclude each other</source>
        <translation>--watch und --device schließen einander aus</translation>
    </message>
    <message>
        <source>%1 needs --yes: there is no question for each controller</source>
        <translation>%1 braucht --yes: Es gibt keine Frage für jeden Controller</translation>
    </message>
    <message>
        <source>Try &apos;%1 --help&apos;.</source>
        <translation>Siehe „%1 --help“.</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>unbekannter Befehl „%1“</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>kein Befehl angegeben</translation>
    </message>
    <message>
        <source>%1%  %2 bytes  %3</source>
        <translation>%1%  %2 Bytes  %3</translation>
    </message>
    <message>
        <source>progress %1% %2 bytes %3</source>
        <translation>Fortschritt %1% %2 Bytes %3</translation>
    </message>
    <message>
        <source>progress: nothing written or read yet</source>
        <translation>Fortschritt: noch nichts geschrieben oder gelesen</translation>
    </message>
    <message>
        <source>progress %1</source>
        <translation>Fortschritt %1</translation>
    </message>
    <message>
        <source>bytes</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>Write version %1 (%2 bytes) to the controller?</source>
        <translation>Version %1 (%2 Bytes) auf den Controller schreiben?</translation>
    </message>
    <message>
        <source>quorvex-update will stop when the write has finished: stopping it now would leave the controller half-written.</source>
        <translation>quorvex-update hält an, wenn das Schreiben beendet ist: Jetzt anzuhalten ließe den Controller halb beschrieben zurück.</translation>
    </message>
    <message>
        <source>Still writing: the write is not cut short; quorvex-update stops when it has finished.</source>
        <translation>Schreibe noch: Das Schreiben wird nicht abgebrochen; quorvex-update hält an, wenn es beendet ist.</translation>
    </message>
    <message>
        <source>run the command again.</source>
        <translation>führen Sie den Befehl erneut aus.</translation>
    </message>
    <message>
        <source>run it once more.</source>
        <translation>führen Sie ihn noch einmal aus.</translation>
    </message>
    <message>
        <source>writing</source>
        <translation>schreiben</translation>
    </message>
    <message>
        <source>y</source>
        <comment>the answer yes</comment>
        <translation>j</translation>
    </message>
    <message>
        <source>[y/N]</source>
        <comment>y: the answer yes, N: no</comment>
        <translation>[j/N]</translation>
    </message>
</context>
</TS>
